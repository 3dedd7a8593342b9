// ActivityViewController: the system share sheet.
//
// Main queue only. Made with the items to share (text or URLs, in order) and
// no application activities; a subject is offered to activities that take
// one. On a pad it is presented as a popover (modal style popover, so it has
// a popover presentation controller to anchor).
//
// The person's answer arrives through finish(): the sheet is dismissed from
// its presenter and then the completion-with-items handler (a OnceCallback)
// runs at most once, with the activity type (if one was reported), whether
// it completed, the returned items (none here) and the error (if one was
// reported). A second finish() does nothing; a sheet destroyed unfinished
// destroys its handler unrun.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/OnceCallback.h"
#include "platform/PlatformError.h"
#include "platform/URL.h"
#include "platform/ViewController.h"

namespace platform {

using ActivityItem = std::variant<std::string, URL>;
using ActivityType = std::string;

struct ActivityOutcome {
  std::optional<ActivityType> activityType;
  bool completed = false;
  std::optional<PlatformError> error;
};

class ActivityViewController : public ViewController {
 public:
  using CompletionWithItemsHandler =
      OnceCallback<void(const std::optional<ActivityType>& activityType, bool completed,
                        const std::vector<ActivityItem>& returnedItems, const std::optional<PlatformError>& error)>;

  explicit ActivityViewController(std::vector<ActivityItem> activityItems,
                                  std::vector<std::string> applicationActivities = {});

  const std::vector<ActivityItem>& activityItems() const { return items_; }
  const std::vector<std::string>& applicationActivities() const { return applicationActivities_; }

  const std::optional<std::string>& subject() const { return subject_; }
  void setSubject(std::optional<std::string> subject) { subject_ = std::move(subject); }

  void setCompletionWithItemsHandler(CompletionWithItemsHandler handler) { handler_ = std::move(handler); }
  bool hasCompletionWithItemsHandler() const { return static_cast<bool>(handler_); }

  void finish(ActivityOutcome outcome);
  bool isFinished() const { return finished_; }

 private:
  std::vector<ActivityItem> items_;
  std::vector<std::string> applicationActivities_;
  std::optional<std::string> subject_;
  CompletionWithItemsHandler handler_;
  bool finished_ = false;
};

}  // namespace platform
