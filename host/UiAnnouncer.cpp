/*
 * Turns the overlay on the web view and the presented share sheets into JSON messages, broadcasts
 * them and keeps the latest copies for connections that open later. The platform's callbacks read
 * the view objects, store the message under mutex_ and broadcast it once the lock is released. A
 * greeting reads the stored copies and the application state, so it touches no view objects.
 * sheets_ and sheetMessages_ share their keys and change together. A person's answer arrives as a
 * system action, moves to the main queue and ends in finishShareSheet.
 */
#include "host/UiAnnouncer.h"

#include <cmath>

#include "bridge/BridgeJson.h"
#include "host/ApplicationActions.h"
#include "platform/Application.h"
#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageView.h"
#include "platform/Label.h"

namespace host {
namespace {

const char* stateName(platform::ApplicationState state) {
  switch (state) {
    case platform::ApplicationState::active:
      return "active";
    case platform::ApplicationState::inactive:
      return "inactive";
    case platform::ApplicationState::background:
      return "background";
  }
  return "inactive";
}

using bridge::BridgeObject;
using bridge::BridgeValue;

BridgeValue colorValue(const std::optional<platform::Color>& color) {
  if (!color) return nullptr;
  return color->hexString();
}

const char* styleName(platform::ActivityIndicatorStyle style) {
  switch (style) {
    case platform::ActivityIndicatorStyle::medium:
      return "medium";
    case platform::ActivityIndicatorStyle::large:
      return "large";
  }
  return "medium";
}

// durationMs is the time left when the state is taken, not the full length: a 300 ms fade read
// after 100 ms gives 200.
BridgeValue animationValue(const platform::View& view) {
  auto running = view.runningAlphaAnimation();
  if (!running) return nullptr;
  auto remaining = running->end() - platform::DispatchQueue::main().now();
  double milliseconds = std::chrono::duration<double, std::milli>(remaining).count();
  return BridgeObject{{"toAlpha", running->toAlpha}, {"durationMs", static_cast<std::int64_t>(std::llround(milliseconds))}};
}

// Opacity to a thousandth: enough to draw, and stable between messages.
double opacity(double alpha) { return std::round(alpha * 1000.0) / 1000.0; }

}  // namespace

// An item that holds neither a string nor a URL is left out, so "items" can be shorter than the
// sheet's own list. Without a subject the key is missing rather than null.
BridgeObject UiAnnouncer::shareSheetMessage(const std::string& sheetId, const platform::ActivityViewController& sheet) {
  bridge::BridgeArray items;
  for (const auto& item : sheet.activityItems()) {
    if (const auto* text = std::get_if<std::string>(&item))
      items.push_back(BridgeObject{{"type", "text"}, {"value", *text}});
    else if (const auto* url = std::get_if<platform::URL>(&item))
      items.push_back(BridgeObject{{"type", "url"}, {"value", url->absoluteString()}});
  }
  auto popover = sheet.popoverPresentationController();
  BridgeObject message{{"type", "ui"},
                       {"kind", "shareSheet"},
                       {"sheetId", sheetId},
                       {"items", std::move(items)},
                       {"popover", popover != nullptr && popover->sourceView() != nullptr}};
  if (sheet.subject()) message.set("subject", *sheet.subject());
  return message;
}

// Sorts the web view's subviews by type: an activity indicator is the spinner, any other view the
// overlay, and the last of each kind wins. It uses the weak pointers without a lock, so it must
// stay on the main queue.
std::optional<BridgeObject> UiAnnouncer::splashState() {
  auto web = bridge_.webView();
  if (!web) return std::nullopt;
  std::shared_ptr<platform::View> overlay;
  std::shared_ptr<platform::ActivityIndicatorView> spinner;
  for (const auto& subview : web->subviews()) {
    if (auto indicator = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(subview))
      spinner = indicator;
    else
      overlay = subview;
  }
  // Remembering the views lets one that was taken off still be described, with "attached" or
  // "visible" false, for as long as something else keeps it alive.
  if (overlay) lastOverlay_ = overlay;
  if (spinner) lastSpinner_ = spinner;
  auto shown = overlay ? overlay : lastOverlay_.lock();
  if (!shown) return std::nullopt;  // nothing has been laid over the web view yet

  // Null marks what has not been found yet, so the first image view and the first label count and
  // later ones are passed over.
  BridgeValue image = nullptr, label = nullptr;
  for (const auto& part : shown->subviews()) {
    if (auto picture = std::dynamic_pointer_cast<platform::ImageView>(part); picture && image.isNull())
      image = picture->imagePath();
    if (auto text = std::dynamic_pointer_cast<platform::Label>(part); text && label.isNull()) {
      // The text is drawn centred in this frame (window coordinates).
      platform::Rect box = text->frame();
      // The label's frame is relative to the overlay, so the overlay's origin is added: an overlay
      // at (0, 20) with a label at (16, 300) gives (16, 320).
      label = BridgeObject{{"text", text->text()},
                           {"color", colorValue(text->textColor())},
                           {"frame", BridgeObject{{"x", shown->frame().origin.x + box.origin.x},
                                                  {"y", shown->frame().origin.y + box.origin.y},
                                                  {"width", box.size.width},
                                                  {"height", box.size.height}}}};
    }
  }
  platform::Rect frame = shown->frame();
  // These values stand when no indicator is present or remembered, so the message has the same
  // spinner keys either way.
  BridgeObject spinnerState{{"visible", false}, {"style", "medium"}, {"color", nullptr}, {"animating", false}, {"alpha", 1.0}};
  if (auto indicator = spinner ? spinner : lastSpinner_.lock())
    spinnerState = BridgeObject{{"visible", spinner != nullptr},
                                {"style", styleName(indicator->style())},
                                {"color", colorValue(indicator->color())},
                                {"animating", indicator->isAnimating()},
                                {"alpha", opacity(indicator->presentationAlpha())}};
  return BridgeObject{{"type", "ui"},
                      {"kind", "splash"},
                      {"attached", overlay != nullptr},
                      {"frame", BridgeObject{{"x", frame.origin.x},
                                             {"y", frame.origin.y},
                                             {"width", frame.size.width},
                                             {"height", frame.size.height}}},
                      {"backgroundColor", colorValue(shown->backgroundColor())},
                      {"image", image},
                      {"label", label},
                      {"alpha", opacity(shown->presentationAlpha())},
                      {"animation", animationValue(*shown)},
                      {"spinner", std::move(spinnerState)},
                      {"webViewInteractive", web->isUserInteractionEnabled()}};
}

// Compares the serialised state with the last one sent, so a view change that does not show in the
// message causes no broadcast. The time left of a fade is part of that text, so calls during a
// fade can each produce a message.
void UiAnnouncer::viewsChanged() {
  auto state = splashState();
  if (!state) return;
  std::string text = bridge::toJson(*state);
  {
    // Text and object are stored together, so a greeting sends the same state that the next
    // comparison uses.
    std::lock_guard lock(mutex_);
    if (text == lastSplashText_) return;
    lastSplashText_ = text;
    lastSplash_ = *state;
  }
  bridge_.router().broadcast(*state);
}

void UiAnnouncer::viewControllerPresented(const std::shared_ptr<platform::ViewController>& controller) {
  auto sheet = std::dynamic_pointer_cast<platform::ActivityViewController>(controller);
  if (!sheet) return;
  // The counter only grows (sheet-1, sheet-2), so a late answer to a closed sheet cannot reach a
  // newer one.
  std::string sheetId = "sheet-" + std::to_string(nextSheet_++);
  sheets_[sheetId] = sheet;
  BridgeObject message = shareSheetMessage(sheetId, *sheet);
  {
    // Stored before the broadcast, so a greeting that runs in between already includes the sheet.
    std::lock_guard lock(mutex_);
    sheetMessages_[sheetId] = message;
  }
  bridge_.router().broadcast(message);
}

// Finds the sheet by object identity, since the callback brings no id. A controller that is not
// recorded, or that finishShareSheet has already removed, is ignored.
void UiAnnouncer::viewControllerDismissed(const std::shared_ptr<platform::ViewController>& controller) {
  for (auto it = sheets_.begin(); it != sheets_.end(); ++it) {
    if (it->second != controller) continue;
    {
      std::lock_guard lock(mutex_);
      sheetMessages_.erase(it->first);
    }
    // This comes after the last use of it->first, and the return must follow because the erase
    // invalidates the iterator.
    sheets_.erase(it);
    return;
  }
}

// Can run off the main queue, so it reads the stored messages under mutex_ and leaves sheets_
// alone.
std::vector<BridgeObject> UiAnnouncer::currentMessages() const {
  std::lock_guard lock(mutex_);
  std::vector<BridgeObject> messages;
  // The state is atomic and the application outlives every connection, so
  // this may run on any thread.
  if (const auto* application = platform::Application::shared())
    messages.push_back(BridgeObject{{"type", "ui"}, {"kind", "applicationState"}, {"state", stateName(application->state())}});
  if (lastSplash_) messages.push_back(*lastSplash_);
  for (const auto& [id, message] : sheetMessages_) messages.push_back(message);
  return messages;
}

// Both entries are removed before finish runs, so a second answer to the same id gets the error
// text, and a dismissal reported from within finish finds nothing left to remove.
std::optional<std::string> UiAnnouncer::finishShareSheet(const std::string& sheetId, platform::ActivityOutcome outcome) {
  auto it = sheets_.find(sheetId);
  if (it == sheets_.end()) return "No share sheet \"" + bridge::quoteForError(sheetId) + "\" is on screen";
  // This copy keeps the sheet alive after sheets_ drops its pointer.
  auto sheet = it->second;
  {
    std::lock_guard lock(mutex_);
    sheetMessages_.erase(sheetId);
  }
  sheets_.erase(it);
  sheet->finish(std::move(outcome));
  return std::nullopt;
}

void installUiAnnouncer(bridge::Bridge& bridge, DeviceIdiom device) {
  switch (device) {
    case DeviceIdiom::phone:
      platform::Device::setUserInterfaceIdiom(platform::UserInterfaceIdiom::phone);
      break;
    case DeviceIdiom::tablet:
      platform::Device::setUserInterfaceIdiom(platform::UserInterfaceIdiom::pad);
      break;
  }
  auto announcer = std::make_shared<UiAnnouncer>(bridge);
  platform::UserInterfaceHost::setCurrent(announcer);
  // The router's callbacks hold weak pointers, so they do not keep the announcer alive. Once it is
  // gone, the greeting is empty and an answer gets an error text.
  std::weak_ptr<UiAnnouncer> weak = announcer;
  bridge.router().addGreeting([weak] {
    auto self = weak.lock();
    return self ? self->currentMessages() : std::vector<BridgeObject>{};
  });
  bridge.router().systemActions().add(
      "shareSheetResult", [weak](const BridgeObject& message, bridge::SystemActions::Done done) {
        const BridgeValue* idValue = message.find("sheetId");
        const BridgeValue* completedValue = message.find("completed");
        const std::string* sheetId = idValue ? idValue->asString() : nullptr;
        const bool* completed = completedValue ? completedValue->asBool() : nullptr;
        // The pointers are tested, not the boolean: "completed" set to false is a valid answer.
        if (!sheetId || !completed) {
          std::move(done).run("shareSheetResult needs \"sheetId\" (a string) and \"completed\" (a boolean)",
                              std::nullopt);
          return;
        }
        platform::ActivityOutcome outcome;
        outcome.completed = *completed;
        if (const BridgeValue* type = message.find("activityType"))
          if (const std::string* text = type->asString()) outcome.activityType = *text;
        if (const BridgeValue* error = message.find("error"))
          if (const std::string* text = error->asString())
            outcome.error = platform::PlatformError{"ShareSheet", 1, *text};
        // sheetId points into the message, so the id is copied for the task that runs on the main
        // queue, where sheets_ may be used.
        answerOnMainQueue(std::move(done), [weak, id = *sheetId, outcome]() -> std::optional<std::string> {
          auto self = weak.lock();
          if (!self) return "The share sheet is not available";
          return self->finishShareSheet(id, outcome);
        });
      });
}

}  // namespace host
