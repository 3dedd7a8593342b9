// AppDelegate: the application delegate. It answers launch with true and
// every scene session with the "Default Configuration" that uses
// SceneDelegate; its life-cycle hooks do nothing (the App plugin observes the
// state notifications itself). Main queue.
#pragma once

#include <memory>

#include "platform/Application.h"
#include "platform/Window.h"

class AppDelegate : public platform::ApplicationDelegate {
 public:
  static constexpr const char* className() { return "AppDelegate"; }

  // Required by the delegate contract; the system never assigns it.
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::Window> delegateWindow() const override { return window; }

  bool didFinishLaunching(platform::Application& application, const platform::AnyDictionary& launchOptions) override;
  void willResignActive(platform::Application&) override {}
  void didEnterBackground(platform::Application&) override {}
  void willEnterForeground(platform::Application&) override {}
  void didBecomeActive(platform::Application&) override {}
  void willTerminate(platform::Application&) override {}
  platform::SceneConfiguration configurationForConnecting(platform::Application& application,
                                                          const std::shared_ptr<platform::SceneSession>& session,
                                                          const platform::SceneConnectionOptions& options) override;
};
