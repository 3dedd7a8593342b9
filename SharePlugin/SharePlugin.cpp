/*
 * Answers whether sharing is available and puts a share sheet on screen. share() gathers the items
 * and title on the calling thread and hops to the main queue, where present() builds the sheet,
 * finds a controller to show it from and leaves the answer to the sheet's completion handler. The
 * class adds no state of its own; what a request needs travels along as arguments and captures.
 */
#include "SharePlugin/SharePlugin.h"

#include "bridge/Bridge.h"
#include "platform/DispatchQueue.h"
#include "platform/URL.h"

using bridge::BridgeCallPtr;
using bridge::BridgeObject;
using bridge::ReturnType;

SharePlugin::SharePlugin() : NativePlugin("SharePlugin", "Share") {
  setMethods({
      method("canShare", ReturnType::promise, &SharePlugin::canShare),
      method("share", ReturnType::promise, &SharePlugin::share),
  });
}

void SharePlugin::canShare(const BridgeCallPtr& call) { call->resolve(BridgeObject{{"value", true}}); }

std::vector<platform::ActivityItem> SharePlugin::shareItems(const bridge::BridgeCall& call) {
  std::vector<platform::ActivityItem> items;
  if (auto text = call.getString("text")) items.emplace_back(*text);
  if (auto text = call.getString("url"))
    if (auto url = platform::URL::parse(*text)) items.emplace_back(*url);
  if (auto files = call.getArray("files"))
    for (const auto& element : *files)
      if (const std::string* text = element.asString())
        if (auto url = platform::URL::parse(*text)) items.emplace_back(*url);
  return items;
}

void SharePlugin::share(const BridgeCallPtr& call) {
  auto items = shareItems(*call);
  auto title = call->getString("title");
  if (items.empty()) {
    call->reject(noItemsMessage);
    return;
  }
  std::weak_ptr<NativePlugin> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, call, items = std::move(items), title = std::move(title)]() mutable {
    // A static cast is enough because the pointer was taken from this SharePlugin. Casting a null
    // pointer gives null, so the test below also covers a plugin that is gone.
    auto self = std::static_pointer_cast<SharePlugin>(weak.lock());
    if (!self) {
      call->reject(noPresenterMessage);
      return;
    }
    self->present(call, std::move(items), std::move(title));
  });
}

void SharePlugin::present(const BridgeCallPtr& call, std::vector<platform::ActivityItem> items,
                          std::optional<std::string> title) {
  auto sheet = std::make_shared<platform::ActivityViewController>(std::move(items));
  if (title) sheet->setSubject(*title);
  // Captures the call and not the plugin, so the answer does not depend on the plugin outliving
  // the sheet. An error is looked at first and wins even when completed is true; neither of the
  // two means the user canceled.
  sheet->setCompletionWithItemsHandler([call](const std::optional<platform::ActivityType>& activityType, bool completed,
                                              const std::vector<platform::ActivityItem>&,
                                              const std::optional<platform::PlatformError>& error) {
    if (error)
      call->reject(errorMessage, std::nullopt, *error);
    else if (completed)
      call->resolve(BridgeObject{{"activityType", activityType.value_or("")}});
    else
      call->reject(canceledMessage);
  });

  std::shared_ptr<platform::ViewController> presenter = bridge() ? bridge()->viewController() : nullptr;
  if (!presenter) {
    // Nothing to present from: answer rather than leave the call open.
    call->reject(noPresenterMessage);
    return;
  }
  // A controller that already presents another cannot present the sheet, so the walk goes to the
  // end of the chain: if the first presents A and A presents B, B is used. A share sheet met on
  // the way ends the request.
  while (auto presented = presenter->presentedViewController()) {
    if (std::dynamic_pointer_cast<platform::ActivityViewController>(presented)) {
      call->reject(inProgressMessage);
      return;
    }
    presenter = presented;
  }

  // Where the sheet is shown as a popover it needs an anchor. An empty rectangle at the middle,
  // (400, 300) for bounds of 800 by 600 at the origin, with no arrows allowed, centres it.
  if (auto popover = sheet->popoverPresentationController()) {
    if (auto anchor = presenter->viewIfLoaded()) {
      platform::Rect bounds = anchor->bounds();
      popover->setSourceView(anchor);
      popover->setSourceRect(platform::Rect{{bounds.midX(), bounds.midY()}, {0, 0}});
      popover->setPermittedArrowDirections(platform::PopoverArrowDirections::none());
    }
  }
  presenter->present(sheet, platform::Transition::animated);
}
