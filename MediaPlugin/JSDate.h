// JSDate: dates as the web layer reads them, ISO 8601 internet date-time
// text in UTC without fractional seconds ("2024-03-05T14:07:09Z"). Without
// state; never instantiated.
#pragma once

#include <string>

#include "platform/PhotoAsset.h"

class JSDate {
 public:
  JSDate() = delete;
  static std::string isoString(platform::SystemTime date);
};
