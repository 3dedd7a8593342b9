// Device: the simulated device the application runs on.
//
// The host sets the idiom once, before launch, from --device; any thread may
// read it afterwards. The share sheet is presented as a popover on a pad.
#pragma once

namespace platform {

enum class UserInterfaceIdiom { phone, pad };

class Device {
 public:
  static UserInterfaceIdiom userInterfaceIdiom();
  static void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
};

}  // namespace platform
