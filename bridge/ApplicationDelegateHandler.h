// ApplicationDelegateHandler: where opened URLs and universal links enter the
// bridge. It remembers the last URL the application was opened with and
// posts the bridge's URL-open and universal-link notifications, whose object
// is an AnyDictionary with "url" (a platform::URL) and, for opened URLs,
// "options" (an AnyDictionary keyed by the open-URL option key names).
// Any thread.
#pragma once

#include <mutex>
#include <optional>

#include "platform/AnyValue.h"
#include "platform/URL.h"

namespace bridge {

class ApplicationDelegateHandler {
 public:
  static constexpr const char* urlOpenNotification = "GangwayOpenURLNotification";
  static constexpr const char* universalLinkNotification = "GangwayUniversalLinkNotification";

  std::optional<platform::URL> lastURL() const;

  void openURL(const platform::URL& url, const platform::AnyDictionary& options);
  void continueUniversalLink(const platform::URL& url);

 private:
  mutable std::mutex mutex_;
  std::optional<platform::URL> lastURL_;
};

}  // namespace bridge
