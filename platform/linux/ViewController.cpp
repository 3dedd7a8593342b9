/*
 * Links controllers into a chain of presentations and reports each step to the host. A presenter
 * owns the controller it presents, while the link back is weak. Views are created on first use,
 * and completions are queued on the main queue rather than called directly.
 */
#include "platform/ViewController.h"

#include "platform/DispatchQueue.h"
#include "platform/UserInterfaceHost.h"

namespace platform {
namespace {
void runLater(ViewController::Completion completion) {
  if (completion) DispatchQueue::main().async(std::move(completion));
}
}  // namespace

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    loadView();
    // Covers an override of loadView that sets no view, so viewDidLoad can rely on one and may
    // call view() without loading again.
    if (!view_) view_ = std::make_shared<View>();
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() { view_ = std::make_shared<View>(); }

void ViewController::setModalPresentationStyle(ModalPresentationStyle style) {
  modalPresentationStyle_ = style;
  if (style == ModalPresentationStyle::popover) {
    if (!popover_) popover_ = std::make_shared<PopoverPresentationController>();
  } else {
    popover_.reset();
  }
}

void ViewController::present(const std::shared_ptr<ViewController>& controller, Transition,
                             Completion completion) {
  // A refused presentation drops its completion too, unlike dismiss, which queues it even with
  // nothing to dismiss.
  if (!controller || controller.get() == this || presented_ || controller->presenting_.lock()) return;
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  controller->view();
  UserInterfaceHost::presented(controller);
  runLater(std::move(completion));
}

void ViewController::dismiss(Transition, Completion completion) {
  // If A presents B and B presents C, dismiss on A removes C then B, while dismiss on B or C
  // removes just C.
  std::shared_ptr<ViewController> presenter = presented_ ? shared_from_this() : presenting_.lock();
  if (presenter) {
    auto gone = std::move(presenter->presented_);
    presenter->presented_.reset();
    // Everything above the dismissed controller goes with it, topmost first.
    std::vector<std::shared_ptr<ViewController>> chain;
    // Collected before any link is cleared, since the walk follows presented_; the list also keeps
    // the controllers alive until the host has been told.
    for (auto current = gone; current; current = current->presented_) chain.push_back(current);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      (*it)->presented_.reset();
      (*it)->presenting_.reset();
      UserInterfaceHost::dismissed(*it);
    }
  }
  runLater(std::move(completion));
}

}  // namespace platform
