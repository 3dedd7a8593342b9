// UserInterfaceHost: where the view model announces what a person would see.
//
// The host installs one (gangway-host mirrors the model to the host page);
// without one, nothing is announced. The view model calls the static
// notifiers on the main queue:
//  - setNeedsAnnounce() after any visible change of a view; the changes of
//    one turn of the main queue are coalesced into one viewsChanged(), run
//    on the main queue after that turn;
//  - presented() / dismissed() when a view controller is presented or
//    dismissed, at once.
// The host's callbacks run on the main queue and may read the whole model.
#pragma once

#include <memory>

namespace platform {

class ViewController;

class UserInterfaceHost {
 public:
  virtual ~UserInterfaceHost() = default;

  virtual void viewsChanged() = 0;
  virtual void viewControllerPresented(const std::shared_ptr<ViewController>& controller) = 0;
  virtual void viewControllerDismissed(const std::shared_ptr<ViewController>& controller) = 0;

  static std::shared_ptr<UserInterfaceHost> current();
  // Installs `host` (nullptr removes it). Any thread; before launch.
  static void setCurrent(std::shared_ptr<UserInterfaceHost> host);

  static void setNeedsAnnounce();
  static void presented(const std::shared_ptr<ViewController>& controller);
  static void dismissed(const std::shared_ptr<ViewController>& controller);
};

}  // namespace platform
