// Location: where and how an asset was recorded (latitude and longitude in
// degrees, altitude in metres, course in degrees clockwise from north, speed
// in metres per second). A negative course or speed means "not known", as a
// device's location services report it.
#pragma once

namespace platform {

struct LocationCoordinate {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const LocationCoordinate&) const = default;
};

struct Location {
  LocationCoordinate coordinate;
  double altitude = 0;
  double course = -1;
  double speed = -1;
  bool operator==(const Location&) const = default;
};

}  // namespace platform
