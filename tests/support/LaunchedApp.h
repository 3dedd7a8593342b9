// LaunchedApp: the application launched in-process the way gangway-host
// launches it (shell delegates, window scene, bridge view controller,
// plugins loaded, application active), on a main queue with a virtual clock
// that the test drives (pump, advanceBy). One at a time per process.
#pragma once

#include <memory>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/BridgeRouter.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "tests/support/RecordingConnection.h"

namespace testsupport {

class LaunchedApp {
 public:
  explicit LaunchedApp(std::vector<bridge::PluginFactory> plugins, bridge::AppConfiguration config = {},
                       std::shared_ptr<platform::Bundle> bundle = nullptr, platform::Size screen = {390, 844});
  ~LaunchedApp();

  platform::DispatchQueue& mainQueue() { return *mainQueue_; }
  bridge::Bridge& bridge() { return *bridge_; }
  platform::Application& application() { return *application_; }
  std::shared_ptr<platform::WindowScene> scene() { return application_->windowScene(); }

  // Opens a router connection (it receives "ready" first).
  std::shared_ptr<RecordingConnection> connect();
  bridge::BridgeRouter::ConnectionId connectionId() const { return connectionId_; }
  // Runs what is due on the main queue now.
  void pump() { mainQueue_->runUntilIdle(); }
  void advanceBy(platform::Duration duration) { mainQueue_->advanceBy(duration); }

 private:
  std::shared_ptr<platform::DispatchQueue> mainQueue_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::shared_ptr<platform::Application> application_;
  std::shared_ptr<platform::Bundle> previousBundle_;
  bridge::BridgeRouter::ConnectionId connectionId_ = 0;
};

}  // namespace testsupport
