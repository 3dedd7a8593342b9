/*
 * Holds the items to share until finish() reports an outcome, once, first taking the controller
 * off the screen and then running the handler.
 */
#include "platform/ActivityViewController.h"

#include "platform/Device.h"

namespace platform {

ActivityViewController::ActivityViewController(std::vector<ActivityItem> activityItems,
                                               std::vector<std::string> applicationActivities)
    : items_(std::move(activityItems)), applicationActivities_(std::move(applicationActivities)) {
  switch (Device::userInterfaceIdiom()) {
    case UserInterfaceIdiom::phone:
      break;
    case UserInterfaceIdiom::pad:
      setModalPresentationStyle(ModalPresentationStyle::popover);
      break;
  }
}

void ActivityViewController::finish(ActivityOutcome outcome) {
  if (finished_) return;
  finished_ = true;
  // The presenter may hold the last reference and drop it in dismiss(); this one keeps the object
  // alive until the handler has run.
  auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
  if (presentingViewController()) dismiss(Transition::animated);
  if (auto handler = std::move(handler_)) std::move(handler).run(outcome.activityType, outcome.completed, {}, outcome.error);
}

}  // namespace platform
