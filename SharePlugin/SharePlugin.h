// SharePlugin ("Share"): the system share sheet for text, a link and files.
//
// "canShare" always resolves { "value": true }. "share" reads its options on
// the calling thread (items in the order text, url, files; unusable "url"
// and "files" elements are dropped; "title" becomes the sheet's subject),
// rejects at once when nothing is left, and otherwise presents the sheet on
// the main queue from the topmost controller above the bridge's view
// controller, holding the plugin weakly and the call strongly. The call is
// answered once, from the sheet's completion, or rejected when a sheet is
// already on screen or there is nothing to present from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/NativePlugin.h"
#include "platform/ActivityViewController.h"

class SharePlugin : public bridge::NativePlugin {
 public:
  static constexpr const char* noItemsMessage = "Must provide at least url, text or files";
  static constexpr const char* inProgressMessage = "Can't share while sharing is in progress";
  static constexpr const char* canceledMessage = "Share canceled";
  static constexpr const char* errorMessage = "Error sharing item";
  static constexpr const char* noPresenterMessage = "Unable to share: there is no view controller to present from";

  SharePlugin();

  void canShare(const bridge::BridgeCallPtr& call);
  void share(const bridge::BridgeCallPtr& call);

  // The share items of a call's options, in share order.
  static std::vector<platform::ActivityItem> shareItems(const bridge::BridgeCall& call);

 private:
  void present(const bridge::BridgeCallPtr& call, std::vector<platform::ActivityItem> items,
               std::optional<std::string> title);
};
