/*
 * Ties a window to the scene that shows it, which it holds only weakly, and keeps the root view
 * controller's view filling the window's bounds.
 */
#include "platform/Window.h"

#include "platform/Scene.h"

namespace platform {

Window::Window(const std::shared_ptr<WindowScene>& scene) : View(scene ? scene->screenBounds() : Rect{}), scene_(scene) {}

Window::~Window() = default;

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  rootViewController_ = std::move(controller);
}

void Window::makeKeyAndVisible() {
  hidden_ = false;
  // A window whose scene is gone skips registration but is still marked key and gets its root
  // view.
  if (auto scene = scene_.lock()) {
    bool known = false;
    for (auto& window : scene->windows()) known = known || window.get() == this;
    // shared_from_this() needs the window to be owned by a shared_ptr already.
    if (!known) scene->windowCreated(std::static_pointer_cast<Window>(shared_from_this()));
    scene->windowBecameKey(this);
  }
  isKey_ = true;
  if (rootViewController_) {
    auto rootView = rootViewController_->view();
    if (rootView->superview().get() != this) addSubview(rootView);
    rootView->setFrame(bounds());
  }
}

void Window::setFrame(Rect frame) {
  View::setFrame(frame);
  if (rootViewController_ && rootViewController_->isViewLoaded()) rootViewController_->view()->setFrame(bounds());
}

}  // namespace platform
