// Window: the top of a scene's view hierarchy, with a root view controller.
//
// Main queue only. makeKeyAndVisible() shows the window, makes it the key
// window of its scene and lays the root controller's view over the window's
// bounds (loading it, which is when a controller's view comes to life).
#pragma once

#include <memory>

#include "platform/View.h"
#include "platform/ViewController.h"

namespace platform {

class WindowScene;

class Window : public View {
 public:
  explicit Window(const std::shared_ptr<WindowScene>& scene);
  ~Window() override;

  std::shared_ptr<WindowScene> windowScene() const { return scene_.lock(); }
  std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
  void setRootViewController(std::shared_ptr<ViewController> controller);

  void makeKeyAndVisible();
  bool isKeyWindow() const { return isKey_; }
  bool isHidden() const { return hidden_; }

  // The window, and the root view with it, takes this size (a rotation).
  void setFrame(Rect frame) override;

 private:
  friend class WindowScene;
  std::weak_ptr<WindowScene> scene_;
  std::shared_ptr<ViewController> rootViewController_;
  bool isKey_ = false;
  bool hidden_ = true;
};

}  // namespace platform
