/*
 * Reads a line-based description of an app's first screen and builds the view controller that
 * shows it. named() loads the file from a bundle, parse() turns its key=value lines into a Scene,
 * and the controller made from a copy of that Scene builds its views in loadView(). Parsing
 * reports no errors: lines it cannot use are passed over.
 */
#include "platform/Storyboard.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ImageView.h"
#include "platform/Label.h"

namespace platform {
namespace {

std::string_view trim(std::string_view text) {
  // The carriage return counts as a blank, so files with CRLF line ends read the same.
  const char* blanks = " \t\r";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Judges the text alone, part by part, without touching the disk: "a/../b" is refused although it
// ends inside, while "a..b" is an ordinary name.
bool staysInside(const std::string& relative) {
  if (relative.empty()) return false;
  std::filesystem::path path(relative);
  if (path.is_absolute() || path.has_root_name()) return false;
  for (auto& part : path)
    if (part == "..") return false;
  return true;
}

// A length in points ("80", "-42.5"); nothing for other text.
std::optional<double> pointsFrom(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so "80pt" is refused. from_chars also accepts "inf" and
  // "nan", hence the test for a finite value.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The initial view controller: its view shows the scene, every part filling it.
class StoryboardViewController : public ViewController {
 public:
  explicit StoryboardViewController(Storyboard::Scene scene) : scene_(std::move(scene)) {}

 protected:
  void loadView() override {
    auto root = std::make_shared<View>();
    root->setBackgroundColor(scene_.backgroundColor);
    auto fill = [&](const std::shared_ptr<View>& part) {
      part->setFrame(root->bounds());
      part->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
      root->addSubview(part);
    };
    // The image is added before the label, so the label is drawn on top of it.
    if (scene_.image) fill(std::make_shared<ImageView>(*scene_.image));
    if (scene_.label) {
      // The label's frame is the view's, moved down by the offset; the
      // margins stay as the view resizes, so its centre keeps that offset.
      auto label = std::make_shared<Label>(*scene_.label, scene_.labelColor);
      fill(label);
      // An offset of 80 gives a top margin of 80 and a bottom margin of -80. In a view 480 high
      // the label then spans 80 to 560, with its centre at 320 instead of 240.
      Rect frame = root->bounds();
      frame.origin.y += scene_.labelOffset;
      label->setFrame(frame);
    }
    setView(root);
  }

 private:
  Storyboard::Scene scene_;
};

}  // namespace

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name, const Bundle& bundle) {
  // The name must be a single path component, so it cannot lead the lookup into another folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return nullptr;
  auto path = bundle.pathForResource(name, "storyboard");
  if (!path) return nullptr;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_shared<Storyboard>(parse(text.str()));
}

Storyboard Storyboard::parse(std::string_view text) {
  Storyboard storyboard;
  bool inInitial = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The last line may lack a newline; the remaining text then becomes empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other section header turns reading off until the initial section appears again.
      inInitial = line == "[initialViewController]";
      // A repeated section continues the same scene, so values read earlier are kept unless set
      // again.
      if (inInitial && !storyboard.initial_) storyboard.initial_ = Scene{};
      continue;
    }
    if (!inInitial) continue;
    // Only the first "=" separates, so "label = a=b" gives the label "a=b".
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    std::string value(trim(line.substr(equals + 1)));
    // inInitial is set only together with an existing scene, so the dereference holds.
    Scene& scene = *storyboard.initial_;
    if (key == "backgroundColor") {
      scene.backgroundColor = Color::fromHexString(value);
    } else if (key == "image") {
      if (staysInside(value)) scene.image = value;
    } else if (key == "label") {
      scene.label = value;
    } else if (key == "labelColor") {
      scene.labelColor = Color::fromHexString(value);
    } else if (key == "labelOffset") {
      // Text that is not a number leaves the offset as it was.
      if (auto offset = pointsFrom(value)) scene.labelOffset = *offset;
    }
  }
  return storyboard;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() const {
  if (!initial_) return nullptr;
  // Each call makes a new controller with its own copy of the scene.
  return std::make_shared<StoryboardViewController>(*initial_);
}

}  // namespace platform
