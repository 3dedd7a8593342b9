/*
 * Turns a system time into UTC text by splitting it into a calendar day and the time elapsed
 * within that day.
 */
#include "MediaPlugin/JSDate.h"

#include <chrono>
#include <cstdio>

std::string JSDate::isoString(platform::SystemTime date) {
  using namespace std::chrono;
  // Whole seconds, rounded down (a date before 1970 too).
  auto secondsSinceEpoch = floor<seconds>(date);
  // One second before the epoch is -1: floor gives 1969-12-31 and leaves 23:59:59, where
  // truncation would leave a negative time.
  auto day = floor<days>(secondsSinceEpoch);
  year_month_day ymd{day};
  hh_mm_ss<seconds> time{secondsSinceEpoch - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}
