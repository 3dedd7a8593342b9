/*
 * Sets up the process-wide state an application needs and takes it down again. The constructor
 * installs the main queue, the bundle and the current bridge before it launches the application.
 * The destructor shuts the router down and unloads the plugins while the queue can still be
 * pumped, then restores the earlier bundle and clears the main queue.
 */
#include "tests/support/LaunchedApp.h"

#include "App/AppDelegate.h"
#include "App/AppMain.h"

namespace testsupport {

LaunchedApp::LaunchedApp(std::vector<bridge::PluginFactory> plugins, bridge::AppConfiguration config,
                         std::shared_ptr<platform::Bundle> bundle, platform::Size screen) {
  mainQueue_ = std::make_shared<platform::DispatchQueue>("main", std::make_shared<platform::VirtualClock>(),
                                                         platform::DispatchQueue::Driver::caller);
  platform::DispatchQueue::setMain(mainQueue_);
  // Read before any replacement, so the destructor can restore it whether or not a bundle was
  // given.
  previousBundle_ = platform::Bundle::main();
  if (bundle) platform::Bundle::setMain(bundle);
  bridge_ = std::make_unique<bridge::Bridge>(std::move(config), std::move(plugins));
  bridge::Bridge::setCurrent(bridge_.get());
  app::registerShellClasses();
  application_ = platform::Application::makeShared(std::make_shared<AppDelegate>());
  application_->launch({}, screen);
  pump();
}

LaunchedApp::~LaunchedApp() {
  pump();
  bridge_->router().shutdown();
  bridge_->unloadPlugins();
  pump();
  bridge_.reset();
  platform::Application::resetSharedForTesting();
  application_.reset();
  platform::Bundle::setMain(previousBundle_);
  platform::DispatchQueue::setMain(nullptr);
}

std::shared_ptr<RecordingConnection> LaunchedApp::connect() {
  auto connection = std::make_shared<RecordingConnection>();
  // Holds the latest connection only.
  connectionId_ = bridge_->router().open(connection);
  return connection;
}

}  // namespace testsupport
