// UiHarness: the application's user interface in a test, on virtual time.
//
// Installs a main queue on a VirtualClock, captures BridgeLog lines, makes
// the shared application with one window scene of the given size and a
// Bridge with the given configuration and plugins, and, on launch(), shows a
// window whose root is a BridgeViewController (which loads the plugins on
// the main queue, as at a real launch). call() delivers a call straight to a
// plugin and records its answers with the virtual time they came at (their
// `at`, since the harness started).
// Everything is undone by the destructor. One harness at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "bridge/BridgeLog.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Scene.h"
#include "platform/Window.h"
#include "tests/support/RecordingCall.h"

namespace testsupport {

class UiHarness {
 public:
  struct Options {
    platform::Size screenSize{390, 844};
    bridge::BridgeObject config;  // the whole gangway.config.json
    std::vector<bridge::PluginFactory> plugins;
    std::shared_ptr<platform::Bundle> bundle;  // none: no main bundle
  };

  explicit UiHarness(Options options);
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  // Shows the window (the plugins load) and runs what is due at once.
  void launch();

  platform::DispatchQueue& queue() { return *queue_; }
  // Virtual time since the harness started.
  std::chrono::milliseconds now() const;
  // Advances the clock to `at` (from the start), running everything due on the way.
  void advanceTo(std::chrono::milliseconds at);
  void advanceBy(std::chrono::milliseconds delay) { advanceTo(now() + delay); }
  void runUntilIdle() { queue_->runUntilIdle(); }

  bridge::Bridge& bridge() { return *bridge_; }
  const std::shared_ptr<platform::WindowScene>& scene() const { return scene_; }
  const std::shared_ptr<platform::Window>& window() const { return window_; }
  std::shared_ptr<platform::View> webView() const { return bridge_->webView(); }

  template <class Plugin>
  std::shared_ptr<Plugin> plugin(std::string_view jsName) const {
    return std::dynamic_pointer_cast<Plugin>(bridge_->plugin(jsName));
  }

  // Delivers a call to the plugin `jsName` on the calling thread.
  RecordingCall call(const std::string& jsName, const std::string& method, bridge::BridgeObject options = {});

  std::vector<std::string> logLines() const;
  // Log lines with their virtual time.
  std::vector<std::pair<std::chrono::milliseconds, std::string>> timedLogLines() const;

 private:
  std::shared_ptr<platform::VirtualClock> clock_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  platform::TimePoint start_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::shared_ptr<platform::WindowScene> scene_;
  std::shared_ptr<platform::Window> window_;
  bridge::BridgeLog::Sink previousSink_;
  struct Log;
  std::shared_ptr<Log> log_;
  long long nextCall_ = 1;
};

}  // namespace testsupport
