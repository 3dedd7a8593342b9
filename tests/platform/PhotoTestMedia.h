// Photos the tests make themselves (libvips for the pixels, exiv2 for the
// EXIF tags), the video fixtures, and the command-line tools used to
// cross-check what the library reads.
#pragma once

#include <optional>
#include <string>

#include "platform/Data.h"
#include "platform/PhotoLibrary.h"

namespace phototest {

struct Gps {
  Gps(double latitude = 0, double longitude = 0, double altitude = 0, std::optional<double> imageDirection = std::nullopt,
      std::optional<double> track = std::nullopt, std::optional<double> speedKilometresPerHour = std::nullopt)
      : latitude(latitude), longitude(longitude), altitude(altitude), imageDirection(imageDirection), track(track),
        speedKilometresPerHour(speedKilometresPerHour) {}
  double latitude = 0;   // negative: south
  double longitude = 0;  // negative: west
  double altitude = 0;   // negative: below sea level
  std::optional<double> imageDirection;
  std::optional<double> track;
  std::optional<double> speedKilometresPerHour;
};

struct PhotoSpec {
  PhotoSpec(int width = 64, int height = 48, std::string format = "jpeg",
            std::optional<std::string> dateTimeOriginal = std::nullopt,
            std::optional<std::string> offsetTimeOriginal = std::nullopt, std::optional<int> orientation = std::nullopt,
            std::optional<Gps> gps = std::nullopt)
      : width(width), height(height), format(std::move(format)), dateTimeOriginal(std::move(dateTimeOriginal)),
        offsetTimeOriginal(std::move(offsetTimeOriginal)), orientation(orientation), gps(std::move(gps)) {}
  int width = 64;
  int height = 48;
  std::string format = "jpeg";  // "jpeg" or "png"
  std::optional<std::string> dateTimeOriginal;  // "2024:03:05 16:07:09"
  std::optional<std::string> offsetTimeOriginal;  // "+02:00"
  std::optional<int> orientation;
  std::optional<Gps> gps;
};

// Writes the photo to `path` and returns its path.
std::string makePhoto(const std::string& path, const PhotoSpec& spec);
platform::Data photoData(const PhotoSpec& spec);

std::string fixture(const std::string& name);  // tests/platform/fixtures/NAME

// Standard output of a command (run through /bin/sh), nullopt when it fails.
std::optional<std::string> commandOutput(const std::string& command);
bool haveTool(const std::string& name);
std::string shellQuoted(const std::string& text);

// Opens a library in `folder`, failing the test when it cannot.
std::shared_ptr<platform::PhotoLibrary> openLibrary(const std::string& folder);

// performChanges, waiting for its completion.
struct ChangeOutcome {
  bool success = false;
  std::optional<platform::PlatformError> error;
  bool onCallerThread = false;
};
ChangeOutcome performAndWait(platform::PhotoLibrary& library, platform::PhotoLibrary::ChangeBlock block);

}  // namespace phototest
