// UiAnnouncer: gangway-host's UserInterfaceHost. It mirrors what a person
// would see to every connection as "ui" messages (docs/ui-messages.md) and
// takes the person's answers as "system" actions.
//
//  - "shareSheet": sent when a share sheet is presented:
//      {"type":"ui","kind":"shareSheet","sheetId":"sheet-N",
//       "items":[{"type":"text"|"url","value":...}, ...],
//       "subject":... (only with a title), "popover":bool}
//    answered by the system action "shareSheetResult" (sheetId, completed,
//    optional activityType and error), which dismisses the sheet and runs
//    its completion on the main queue.
//  - "splash": the overlay laid over the web view, sent when it changes
//    (identical states once):
//      {"type":"ui","kind":"splash","attached":bool,
//       "frame":{"x","y","width","height"},"backgroundColor":"#RRGGBBAA"|null,
//       "image":bundle-relative path|null,"label":{"text","color"}|null,
//       "alpha":number,"animation":{"toAlpha","durationMs"}|null,
//       "spinner":{"visible","style":"medium"|"large","color","animating","alpha"},
//       "webViewInteractive":bool}
//
//  - "applicationState": {"type":"ui","kind":"applicationState",
//       "state":"active"|"inactive"|"background"}, sent to each connection
//    right after "ready", so that a host page that connects (again) knows
//    where the application stands.
//
// A connection that opens later gets the latest "splash" and every sheet
// still on screen right after "ready". The callbacks of UserInterfaceHost run
// on the main queue; the greeting may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "host/HostOptions.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/ActivityViewController.h"
#include "platform/UserInterfaceHost.h"

namespace host {

class UiAnnouncer : public platform::UserInterfaceHost {
 public:
  explicit UiAnnouncer(bridge::Bridge& bridge) : bridge_(bridge) {}

  void viewsChanged() override;
  void viewControllerPresented(const std::shared_ptr<platform::ViewController>& controller) override;
  void viewControllerDismissed(const std::shared_ptr<platform::ViewController>& controller) override;

  // The messages a new connection needs to draw the current state.
  std::vector<bridge::BridgeObject> currentMessages() const;
  // The person answers sheet `sheetId` (main queue); an error text when no
  // such sheet is on screen.
  std::optional<std::string> finishShareSheet(const std::string& sheetId, platform::ActivityOutcome outcome);

  static bridge::BridgeObject shareSheetMessage(const std::string& sheetId, const platform::ActivityViewController& sheet);

 private:
  std::optional<bridge::BridgeObject> splashState();

  bridge::Bridge& bridge_;
  mutable std::mutex mutex_;
  std::optional<bridge::BridgeObject> lastSplash_;
  std::string lastSplashText_;
  std::map<std::string, bridge::BridgeObject> sheetMessages_;
  // Main queue only.
  std::map<std::string, std::shared_ptr<platform::ActivityViewController>> sheets_;
  std::uint64_t nextSheet_ = 1;
  std::weak_ptr<platform::View> lastOverlay_;
  std::weak_ptr<platform::ActivityIndicatorView> lastSpinner_;
};

// Installs the announcer as the platform's UserInterfaceHost, the router's
// greeting and the "shareSheetResult" action, and sets the device idiom.
void installUiAnnouncer(bridge::Bridge& bridge, DeviceIdiom device);

}  // namespace host
