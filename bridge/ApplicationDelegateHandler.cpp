/*
 * Remembers the latest URL the application was opened with, by either route, and announces each
 * one through the default notification center.
 */
#include "bridge/ApplicationDelegateHandler.h"

#include "platform/NotificationCenter.h"

namespace bridge {

std::optional<platform::URL> ApplicationDelegateHandler::lastURL() const {
  std::lock_guard lock(mutex_);
  return lastURL_;
}

void ApplicationDelegateHandler::openURL(const platform::URL& url, const platform::AnyDictionary& options) {
  {
    // The lock ends with this block, before the post, so an observer can call lastURL() without
    // deadlock.
    std::lock_guard lock(mutex_);
    lastURL_ = url;
  }
  platform::AnyDictionary object{{"url", url}, {"options", options}};
  platform::NotificationCenter::defaultCenter().post(urlOpenNotification, object);
}

void ApplicationDelegateHandler::continueUniversalLink(const platform::URL& url) {
  {
    std::lock_guard lock(mutex_);
    lastURL_ = url;
  }
  platform::AnyDictionary object{{"url", url}};
  platform::NotificationCenter::defaultCenter().post(universalLinkNotification, object);
}

}  // namespace bridge
