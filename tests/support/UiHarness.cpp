/*
 * Sets up process-wide objects (main queue, log sink, main bundle, shared application, current
 * bridge) around a virtual clock, and takes the set-up down in the destructor. A test constructs
 * the harness, calls launch() to get a window, then alternates call() with advanceTo(). Log lines
 * and recorded answers are both stamped relative to start_, so their times can be compared.
 */
#include "tests/support/UiHarness.h"

#include <gtest/gtest.h>

#include "bridge/BridgeRouter.h"
#include "bridge/BridgeViewController.h"
#include "platform/Application.h"

namespace testsupport {

// Owned jointly by the harness and the log sink; the mutex lets lines arrive from other threads
// while a test reads them.
struct UiHarness::Log {
  std::mutex mutex;
  std::vector<std::pair<std::chrono::milliseconds, std::string>> lines;
};


UiHarness::UiHarness(Options options)
    : clock_(std::make_shared<platform::VirtualClock>()), log_(std::make_shared<Log>()) {
  queue_ = std::make_shared<platform::DispatchQueue>("main", clock_, platform::DispatchQueue::Driver::caller);
  platform::DispatchQueue::setMain(queue_);
  start_ = clock_->now();
  // The sink captures copies instead of `this`, so it does not depend on the harness's lifetime.
  auto log = log_;
  auto clock = clock_;
  auto start = start_;
  previousSink_ = bridge::BridgeLog::setSink([log, clock, start](const std::string& line) {
    std::lock_guard lock(log->mutex);
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    log->lines.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start), text);
  });
  platform::Bundle::setMain(options.bundle);
  auto application = platform::Application::makeShared(nullptr);
  scene_ = std::dynamic_pointer_cast<platform::WindowScene>(application->launch({}, options.screenSize));
  bridge_ = std::make_unique<bridge::Bridge>(bridge::AppConfiguration(options.config), std::move(options.plugins));
  bridge::Bridge::setCurrent(bridge_.get());
}

UiHarness::~UiHarness() {
  // The order matters: the window goes before the bridge, and the previous sink returns only after
  // both, so lines logged during teardown are still captured here.
  bridge_->router().shutdown();
  bridge_->unloadPlugins();
  window_.reset();
  bridge_.reset();
  platform::Application::resetSharedForTesting();
  platform::Bundle::setMain(nullptr);
  bridge::BridgeLog::setSink(previousSink_);
  platform::DispatchQueue::setMain(nullptr);
}

void UiHarness::launch() {
  window_ = std::make_shared<platform::Window>(scene_);
  window_->setRootViewController(std::make_shared<bridge::BridgeViewController>());
  window_->makeKeyAndVisible();
  queue_->runUntilIdle();
}

std::chrono::milliseconds UiHarness::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_);
}

void UiHarness::advanceTo(std::chrono::milliseconds at) {
  auto delay = at - now();
  // At 100 ms, advanceTo(250 ms) moves the clock by 150 ms. A target already passed leaves the
  // clock alone, but work that is due still runs.
  if (delay.count() > 0) queue_->advanceBy(delay);
  queue_->runUntilIdle();
}

RecordingCall UiHarness::call(const std::string& jsName, const std::string& method, bridge::BridgeObject options) {
  // The recorder's clock captures `this`, so the harness must outlive any call that can still be
  // answered.
  RecordingCall recording(jsName, method, std::move(options), bridge::BridgeValue(nextCall_++), [this] { return now(); });
  if (auto target = bridge_->plugin(jsName))
    target->invoke(recording.call);
  else
    ADD_FAILURE() << "no plugin " << jsName;
  return recording;
}

std::vector<std::string> UiHarness::logLines() const {
  std::lock_guard lock(log_->mutex);
  std::vector<std::string> lines;
  for (auto& [at, line] : log_->lines) lines.push_back(line);
  return lines;
}

std::vector<std::pair<std::chrono::milliseconds, std::string>> UiHarness::timedLogLines() const {
  std::lock_guard lock(log_->mutex);
  return log_->lines;
}

}  // namespace testsupport
