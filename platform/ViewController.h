// ViewController: owns a view, loaded on first use, and takes part in a
// presentation chain.
//
// Main queue only. Subclasses build their view in loadView() and react to it
// in viewDidLoad(), as the platform's controllers do.
//
// Presentation: present() puts a controller above this one (it becomes
// presentedViewController(), this one its presentingViewController()) and
// tells the UserInterfaceHost; a controller that already presents one, or a
// controller that is already presented, is left as it is (nothing happens).
// dismiss() called on the presenter or on the presented controller takes the
// presented controller (and everything it presents in turn) away. Both take
// an optional completion (a OnceCallback) and run it once on the main queue
// afterwards; a present() that leaves things as they are drops its
// completion unrun, while dismiss() runs it even when nothing was presented.
//
// A controller whose modal style is popover has a popover presentation
// controller, which says where the popover is anchored.
#pragma once

#include <memory>

#include "platform/OnceCallback.h"
#include "platform/PopoverPresentationController.h"
#include "platform/View.h"

namespace platform {

enum class ModalPresentationStyle { automatic, fullScreen, popover };
enum class Transition { animated, immediate };

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  virtual ~ViewController() = default;

  // The controller's view, loading it (loadView then viewDidLoad) on first use.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  std::shared_ptr<View> viewIfLoaded() const { return view_; }

  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  using Completion = OnceCallback<void()>;
  void present(const std::shared_ptr<ViewController>& controller, Transition transition,
               Completion completion = nullptr);
  void dismiss(Transition transition, Completion completion = nullptr);

  ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style);
  // Present only when the modal style is popover.
  std::shared_ptr<PopoverPresentationController> popoverPresentationController() const { return popover_; }

 protected:
  virtual void loadView();
  virtual void viewDidLoad() {}
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

 private:
  std::shared_ptr<View> view_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::automatic;
  std::shared_ptr<PopoverPresentationController> popover_;
};

}  // namespace platform
