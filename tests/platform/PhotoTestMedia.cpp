/*
 * Generates small gradient photos with libvips, tags them through exiv2, and wraps the other
 * helpers the photo tests share: fixture paths, shell commands and a blocking library change.
 * photoData goes through makePhoto and a temporary file to get the same photo as bytes. Problems
 * met while making a photo, opening a library or waiting for a change are recorded as test
 * failures and do not throw, so callers still get a value back and carry on.
 */
#include "tests/platform/PhotoTestMedia.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include "platform/linux/mediacodecs/VipsSupport.h"

namespace phototest {
namespace {

// Formats an angle as the three rationals EXIF uses for degrees, minutes and seconds. The sign is
// dropped here, since the reference tag carries it. 48.8584 gives 48 degrees, 51.504 minutes and
// so 30.24 seconds: "48/1 51/1 302400/10000".
std::string rationalDegrees(double value) {
  value = std::abs(value);
  int degrees = static_cast<int>(value);
  double minutes = (value - degrees) * 60;
  int wholeMinutes = static_cast<int>(minutes);
  long seconds = std::lround((minutes - wholeMinutes) * 60 * 10000);
  return std::to_string(degrees) + "/1 " + std::to_string(wholeMinutes) + "/1 " + std::to_string(seconds) + "/10000";
}

// Keeps three decimals and drops the sign: -12.5 becomes "12500/1000".
std::string rational(double value) { return std::to_string(std::lround(std::abs(value) * 1000)) + "/1000"; }

}  // namespace

std::string makePhoto(const std::string& path, const PhotoSpec& spec) {
  platform::vipssupport::ensureStarted();
  // A gradient, so the pixels are not all alike.
  platform::vipssupport::VipsRef xyz, band, scaled, rgb;
  // vips_xyz stores each pixel's own coordinates, so band 0 is x. Scaling by 255 / width makes a
  // ramp from left to right that fits in a byte: at width 64 the last column is 63 * 255 / 64,
  // about 251.
  EXPECT_EQ(vips_xyz(xyz.out(), spec.width, spec.height, nullptr), 0);
  EXPECT_EQ(vips_extract_band(xyz.get(), band.out(), 0, nullptr), 0);
  EXPECT_EQ(vips_linear1(band.get(), scaled.out(), 255.0 / spec.width, 0, "uchar", TRUE, nullptr), 0);
  VipsImage* bands[] = {scaled.get(), scaled.get(), scaled.get()};
  EXPECT_EQ(vips_bandjoin(bands, rgb.out(), 3, nullptr), 0);
  // The same band is used three times, so the picture is a grey ramp. The interpretation is set by
  // hand to mark the joined bands as colour.
  rgb.get()->Type = VIPS_INTERPRETATION_sRGB;
  int saved = -1;
  if (spec.format == "png")
    saved = vips_pngsave(rgb.get(), path.c_str(), nullptr);
  else
    saved = vips_jpegsave(rgb.get(), path.c_str(), nullptr);
  if (saved != 0) {
    ADD_FAILURE() << "cannot write " << path << ": " << platform::vipssupport::takeError();
    return path;
  }
  bool anyTag = spec.dateTimeOriginal || spec.orientation || spec.gps;
  if (!anyTag) return path;
  try {
    // The file now exists, so exiv2 edits it in place. It reports errors by throwing, and the
    // catch below turns them into a test failure.
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    if (spec.dateTimeOriginal) exif["Exif.Photo.DateTimeOriginal"] = *spec.dateTimeOriginal;
    if (spec.offsetTimeOriginal) exif["Exif.Photo.OffsetTimeOriginal"] = *spec.offsetTimeOriginal;
    // The cast selects exiv2's unsigned short value, the type EXIF gives this tag.
    if (spec.orientation) exif["Exif.Image.Orientation"] = static_cast<uint16_t>(*spec.orientation);
    if (spec.gps) {
      const Gps& gps = *spec.gps;
      exif["Exif.GPSInfo.GPSLatitudeRef"] = gps.latitude < 0 ? "S" : "N";
      exif["Exif.GPSInfo.GPSLatitude"] = rationalDegrees(gps.latitude);
      exif["Exif.GPSInfo.GPSLongitudeRef"] = gps.longitude < 0 ? "W" : "E";
      exif["Exif.GPSInfo.GPSLongitude"] = rationalDegrees(gps.longitude);
      // This tag is a byte, so the value is built with that type: 1 means below sea level, 0 at or
      // above it.
      Exiv2::DataValue below(Exiv2::unsignedByte);
      below.read(gps.altitude < 0 ? "1" : "0");
      exif["Exif.GPSInfo.GPSAltitudeRef"] = below;
      exif["Exif.GPSInfo.GPSAltitude"] = rational(gps.altitude);
      if (gps.imageDirection) {
        // T means true north rather than magnetic; further down, K means kilometres per hour.
        exif["Exif.GPSInfo.GPSImgDirectionRef"] = "T";
        exif["Exif.GPSInfo.GPSImgDirection"] = rational(*gps.imageDirection);
      }
      if (gps.track) {
        exif["Exif.GPSInfo.GPSTrackRef"] = "T";
        exif["Exif.GPSInfo.GPSTrack"] = rational(*gps.track);
      }
      if (gps.speedKilometresPerHour) {
        exif["Exif.GPSInfo.GPSSpeedRef"] = "K";
        exif["Exif.GPSInfo.GPSSpeed"] = rational(*gps.speedKilometresPerHour);
      }
    }
    image->writeMetadata();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "cannot tag " << path << ": " << error.what();
  }
  return path;
}

platform::Data photoData(const PhotoSpec& spec) {
  char name[] = "/tmp/gangway-photo-XXXXXX";
  // mkstemp creates the file and writes its name over the X's. The name has no extension, which is
  // fine because makePhoto picks the saver from spec.format.
  int descriptor = mkstemp(name);
  close(descriptor);
  makePhoto(name, spec);
  // The bytes must be read before the file is removed. A failed read gives empty data.
  auto data = platform::readData(platform::URL::fileURL(name));
  std::remove(name);
  return data ? data.value() : platform::Data{};
}

std::string fixture(const std::string& name) {
  return std::string(GANGWAY_SOURCE_DIR) + "/tests/platform/fixtures/" + name;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added, and the string reopened: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // A non-zero exit status discards whatever was printed.
  if (pclose(pipe) != 0) return std::nullopt;
  return output;
}

bool haveTool(const std::string& name) { return commandOutput("command -v " + name).has_value(); }

std::shared_ptr<platform::PhotoLibrary> openLibrary(const std::string& folder) {
  auto opened = platform::PhotoLibrary::open(folder);
  if (!opened) {
    ADD_FAILURE() << "cannot open the library: " << opened.error().describe();
    return nullptr;
  }
  return opened.value();
}

ChangeOutcome performAndWait(platform::PhotoLibrary& library, platform::PhotoLibrary::ChangeBlock block) {
  std::promise<ChangeOutcome> done;
  auto future = done.get_future();
  auto caller = std::this_thread::get_id();
  // The completion owns the promise, so one that arrives after the timeout below still has a valid
  // promise to set. The caller's thread id is captured to tell whether the completion ran on that
  // same thread.
  library.performChanges(std::move(block), [done = std::move(done), caller](
                                               bool success, std::optional<platform::PlatformError> error) mutable {
    done.set_value({success, std::move(error), std::this_thread::get_id() == caller});
  });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the change did not complete";
    return {};
  }
  return future.get();
}

}  // namespace phototest
