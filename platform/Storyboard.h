// Storyboard: a launch screen stored in the bundle as NAME.storyboard, in
// Gangway's own small text format (docs/launch-screen.md):
//
//   # comment
//   [initialViewController]
//   backgroundColor = #1E3A5F
//   image = Splash.png
//   label = Gangway Demo
//   labelColor = #FFFFFF
//   labelOffset = 80
//
// named() yields nothing when the name is unusable or the bundle holds no
// such file; instantiateInitialViewController() yields nothing when the file
// has no [initialViewController] section. Loading is pure; instantiating
// makes views, so it belongs on the main queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/Color.h"
#include "platform/ViewController.h"

namespace platform {

class Storyboard {
 public:
  // What the initial view controller's view shows.
  struct Scene {
    std::optional<Color> backgroundColor;
    std::optional<std::string> image;  // path of the image file, relative to the bundle
    std::optional<std::string> label;
    std::optional<Color> labelColor;
    // Points from the view's centre to the label's, downwards (negative:
    // upwards), so the label can clear the centred spinner.
    double labelOffset = 0;
  };

  static std::shared_ptr<Storyboard> named(const std::string& name, const Bundle& bundle);
  // Reads the file's text. Unknown keys, colours and offsets that do not
  // parse and image paths that leave the bundle (absolute, or with a ".."
  // part) are ignored.
  static Storyboard parse(std::string_view text);

  const std::optional<Scene>& initialScene() const { return initial_; }
  std::shared_ptr<ViewController> instantiateInitialViewController() const;

 private:
  std::optional<Scene> initial_;
};

}  // namespace platform
