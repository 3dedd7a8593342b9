// BridgeViewController: the web-view controller. Made with no arguments by
// the shell; when its view loads (the window it roots is shown) it has the
// current bridge create and load the plugins, with itself as their view
// controller. Main queue.
#pragma once

#include "platform/ViewController.h"

namespace bridge {

class BridgeViewController : public platform::ViewController {
 protected:
  void viewDidLoad() override;
};

}  // namespace bridge
