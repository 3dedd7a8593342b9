// ViewController: owns a view, loaded on first use.
//
// Main queue only. Subclasses build their view in loadView() and react to it
// in viewDidLoad(), as the platform's controllers do.
#pragma once

#include <memory>

#include "platform/View.h"

namespace platform {

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  virtual ~ViewController() = default;

  // The controller's view, loading it (loadView then viewDidLoad) on first use.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }

 protected:
  virtual void loadView();
  virtual void viewDidLoad() {}
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

 private:
  std::shared_ptr<View> view_;
};

}  // namespace platform
