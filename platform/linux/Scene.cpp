/*
 * Manages the windows of a scene and a process-wide registry that makes scene delegates from class
 * names. The scene holds its windows weakly, and its other methods work on the list of living ones
 * that windows() builds.
 */
#include "platform/Scene.h"

#include <mutex>

#include "platform/Window.h"

namespace platform {

AnyDictionary OpenURLOptions::dictionary() const {
  AnyDictionary result;
  if (sourceApplication) result[openURLOptionsSourceApplicationKey] = *sourceApplication;
  result[openURLOptionsOpenInPlaceKey] = openInPlace;
  return result;
}

void WindowScene::setScreenSize(Size size) {
  screenBounds_.size = size;
  for (auto& window : windows()) window->setFrame(Rect{{0, 0}, size});
}

// The returned strong pointers keep the windows alive while a caller goes through them; expired
// entries are skipped.
std::vector<std::shared_ptr<Window>> WindowScene::windows() const {
  std::vector<std::shared_ptr<Window>> result;
  for (auto& weak : windows_)
    if (auto window = weak.lock()) result.push_back(std::move(window));
  return result;
}

std::shared_ptr<Window> WindowScene::keyWindow() const {
  for (auto& window : windows())
    if (window->isKeyWindow()) return window;
  return nullptr;
}

// Only clears the flag on the other windows and does not set it on `key`; null clears it on all of
// them.
void WindowScene::windowBecameKey(const Window* key) {
  for (auto& window : windows())
    if (window.get() != key) window->isKey_ = false;
}

namespace {
std::mutex registryMutex;
std::map<std::string, SceneDelegateFactory>& sceneDelegateClasses() {
  // Created on first use, so registration also works during static initialisation.
  static std::map<std::string, SceneDelegateFactory> classes;
  return classes;
}
}  // namespace

void registerSceneDelegateClass(const std::string& className, SceneDelegateFactory factory) {
  std::lock_guard lock(registryMutex);
  sceneDelegateClasses()[className] = std::move(factory);
}

std::shared_ptr<SceneDelegate> makeSceneDelegate(const std::string& className) {
  std::lock_guard lock(registryMutex);
  auto it = sceneDelegateClasses().find(className);
  // The factory runs with the registry locked, so it must not register or make a delegate itself.
  return it == sceneDelegateClasses().end() ? nullptr : it->second();
}

}  // namespace platform
