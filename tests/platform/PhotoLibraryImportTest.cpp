/*
 * Checks what an import reads from photo and video files: type, displayed size, duration, dates,
 * location and original name. Every test starts with an empty library in a temporary directory of
 * its own, imports through one helper and inspects the asset fetched back. Fixed expectations come
 * first, then the same properties are compared with what exiftool and ffprobe report. Tests that
 * need one of those tools, or HEIF support in libvips, are skipped where it is absent.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/ImageManager.h"
#include "platform/PhotoLibrary.h"
#include "platform/linux/mediacodecs/VipsSupport.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

using platform::Asset;
using platform::AssetMediaType;
using phototest::Gps;
using phototest::PhotoSpec;

namespace {

using namespace std::chrono;

// Adds the time of day to midnight UTC of the given date, then casts to the library's own clock
// precision so that results compare exactly. For example, utc(2024, 3, 5, 14, 7, 9) is 1709647629
// seconds after the epoch.
platform::SystemTime utc(int y, unsigned m, unsigned d, int h, int min, int s) {
  return time_point_cast<platform::SystemTime::duration>(sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) +
                                                         minutes(min) + seconds(s));
}

class ImportTest : public ::testing::Test {
 protected:
  // Must be declared before library: the library is opened inside this directory, and since
  // members are destroyed in reverse order, its reference is released before the directory goes.
  testsupport::TempDir dir;
  std::shared_ptr<platform::PhotoLibrary> library = phototest::openLibrary(dir / "library");

  // Imports a file and fetches the stored asset by its new identifier, so the tests see what the
  // library kept. A failure is recorded and an empty Asset returned. The ASSERT macros cannot be
  // used here, because they return without a value.
  Asset import(const std::string& path) {
    auto imported = library->importFile(path, std::nullopt);
    EXPECT_TRUE(imported.ok()) << path << ": " << (imported.ok() ? "" : imported.error().describe());
    if (!imported.ok()) return {};
    auto found = library->fetchAssets(std::vector<std::string>{imported.value()});
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Asset{} : found[0];
  }
};

TEST_F(ImportTest, PhotoMetadataIsReadFromTheFile) {
  struct Case {
    const char* name;
    PhotoSpec spec;
    std::optional<platform::SystemTime> creation;  // nullopt: the import time
    std::int64_t width, height;
    // nullopt means that the asset must have no location at all.
    std::optional<platform::Location> location;
    const char* reason;
  };
  // The photo gives its speed as 10 km/h and the asset holds metres per second: 10 * 1000 / 3600
  // is about 2.778.
  platform::Location paris{{48.8577, 2.295}, 35, 123.5, 10.0 * 1000 / 3600};
  // A speed of -1 stands for a speed the file does not give. The course of 45 comes from the
  // track, as this photo has no image direction.
  platform::Location south{{-33.8568, -151.2153}, -12.5, 45, -1};
  // The first two cases name the same instant from both sides of UTC: 16:07:09 at +02:00 and
  // 09:07:09 at -05:00 are both 14:07:09 UTC. A positive offset is therefore subtracted and a
  // negative one added.
  const Case cases[] = {
      {"offset.jpg", {640, 480, "jpeg", "2024:03:05 16:07:09", "+02:00"}, utc(2024, 3, 5, 14, 7, 9), 640, 480,
       std::nullopt, "a date with its offset is that instant"},
      {"west.jpg", {640, 480, "jpeg", "2024:03:05 09:07:09", "-05:00"}, utc(2024, 3, 5, 14, 7, 9), 640, 480,
       std::nullopt, "a negative offset"},
      {"nooffset.jpg", {64, 48, "jpeg", "2024:03:05 16:07:09"}, utc(2024, 3, 5, 16, 7, 9), 64, 48, std::nullopt,
       "without an offset the date is read as UTC"},
      {"turned.jpg", {640, 480, "jpeg", std::nullopt, std::nullopt, 6}, std::nullopt, 480, 640, std::nullopt,
       "orientation 6: displayed a quarter turned, so width and height swap"},
      {"upright.jpg", {640, 480, "jpeg", std::nullopt, std::nullopt, 3}, std::nullopt, 640, 480, std::nullopt,
       "orientation 3: upside down, same size"},
      {"gps.jpg",
       {64, 48, "jpeg", std::nullopt, std::nullopt, std::nullopt, Gps{48.8577, 2.295, 35, 123.5, std::nullopt, 10}},
       std::nullopt, 64, 48, paris, "GPS with image direction and a speed in km/h"},
      {"south.jpg",
       {64, 48, "jpeg", std::nullopt, std::nullopt, std::nullopt, Gps{-33.8568, -151.2153, -12.5, std::nullopt, 45}},
       std::nullopt, 64, 48, south, "south, west, below sea level, the track as course, no speed"},
      {"plain.png", {30, 40, "png"}, std::nullopt, 30, 40, std::nullopt, "a PNG without metadata"},
  };
  for (const auto& c : cases) {
    // The two clock readings bracket the import, which gives a range to check when the file has no
    // date and the import time is used instead.
    auto before = system_clock::now();
    auto asset = import(phototest::makePhoto(dir / c.name, c.spec));
    auto after = system_clock::now();
    EXPECT_EQ(asset.mediaType, AssetMediaType::image) << c.reason;
    EXPECT_EQ(asset.pixelWidth, c.width) << c.reason;
    EXPECT_EQ(asset.pixelHeight, c.height) << c.reason;
    EXPECT_EQ(asset.duration, 0) << c.reason;
    EXPECT_EQ(asset.originalFilename, c.name) << c.reason;
    EXPECT_EQ(asset.uniformTypeIdentifier, c.spec.format == "png" ? "image/png" : "image/jpeg") << c.reason;
    ASSERT_TRUE(asset.creationDate.has_value()) << c.reason;
    if (c.creation) {
      EXPECT_EQ(*asset.creationDate, *c.creation) << c.reason;
    } else {
      // The second of slack on either side lets a creation time kept only to the whole second
      // still pass.
      EXPECT_GE(*asset.creationDate, before - seconds(1)) << c.reason;
      EXPECT_LE(*asset.creationDate, after + seconds(1)) << c.reason;
    }
    // Presence has to match in both directions: an invented location fails as much as a lost one.
    // It is an ASSERT because the block below dereferences the asset's location.
    ASSERT_EQ(asset.location.has_value(), c.location.has_value()) << c.reason;
    if (c.location) {
      // The comparisons leave room for rounding, as EXIF stores these values as fractions. A
      // millionth of a degree of latitude is about 11 centimetres on the ground.
      EXPECT_NEAR(asset.location->coordinate.latitude, c.location->coordinate.latitude, 1e-6) << c.reason;
      EXPECT_NEAR(asset.location->coordinate.longitude, c.location->coordinate.longitude, 1e-6) << c.reason;
      EXPECT_NEAR(asset.location->altitude, c.location->altitude, 1e-3) << c.reason;
      EXPECT_NEAR(asset.location->course, c.location->course, 1e-3) << c.reason;
      EXPECT_NEAR(asset.location->speed, c.location->speed, 1e-3) << c.reason;
    }
    // The original is kept byte for byte.
    auto kept = library->originalFileURL(asset.localIdentifier);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(testsupport::readFile(kept->path()), testsupport::readFile(dir / c.name)) << c.reason;
  }
}

TEST_F(ImportTest, VideoMetadataIsReadFromTheFile) {
  auto rotated = import(phototest::fixture("rotated.mov"));
  EXPECT_EQ(rotated.mediaType, AssetMediaType::video);
  // The size is the displayed one: frames stored as 320 by 240 become 240 by 320 after the quarter
  // turn.
  EXPECT_EQ(rotated.pixelWidth, 240) << "the display matrix turns it a quarter";
  EXPECT_EQ(rotated.pixelHeight, 320);
  EXPECT_NEAR(rotated.duration, 1.5, 0.05);
  // Comparing optionals makes a missing date an ordinary test failure instead of a dereference of
  // an empty value.
  EXPECT_EQ(rotated.creationDate, std::optional<platform::SystemTime>(utc(2024, 3, 5, 14, 7, 9)));
  ASSERT_TRUE(rotated.location.has_value());
  EXPECT_NEAR(rotated.location->coordinate.latitude, 48.8577, 1e-6);
  EXPECT_NEAR(rotated.location->coordinate.longitude, 2.295, 1e-6);
  EXPECT_NEAR(rotated.location->altitude, 35, 1e-6);
  // -1 marks a course that the file does not give, while the rest of the location is still filled
  // in.
  EXPECT_EQ(rotated.location->course, -1);
  EXPECT_EQ(rotated.uniformTypeIdentifier, "video/quicktime");
  EXPECT_EQ(rotated.originalFilename, "rotated.mov");

  auto plain = import(phototest::fixture("plain.mp4"));
  EXPECT_EQ(plain.pixelWidth, 64);
  EXPECT_EQ(plain.pixelHeight, 48);
  EXPECT_NEAR(plain.duration, 1.0, 0.05);
  EXPECT_FALSE(plain.location.has_value());
  EXPECT_EQ(plain.uniformTypeIdentifier, "video/mp4");
  EXPECT_EQ(testsupport::readFile(library->originalFileURL(plain.localIdentifier)->path()),
            testsupport::readFile(phototest::fixture("plain.mp4")));
}

TEST_F(ImportTest, AgreesWithExiftool) {
  if (!phototest::haveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const PhotoSpec specs[] = {
      {640, 480, "jpeg", "2024:03:05 16:07:09", "+02:00", 6, Gps{48.8577, 2.295, 35, 123.5, std::nullopt, 10}},
      {64, 48, "jpeg", "2021:12:31 23:59:59", "-09:30", 8, Gps{-33.8568, -151.2153, -12.5, std::nullopt, 45}},
      {30, 40, "png"},
  };
  int index = 0;
  for (const auto& spec : specs) {
    // The running index gives each photo its own name, x0.jpeg, x1.jpeg and x2.png, so none
    // overwrites another in the shared directory.
    std::string path = phototest::makePhoto(dir / ("x" + std::to_string(index++) + "." + spec.format), spec);
    auto asset = import(path);
    // With -n exiftool prints plain numbers instead of descriptions, and with -j it prints a JSON
    // array with one object per file, hence the [0] below.
    auto output = phototest::commandOutput("exiftool -n -j " + phototest::shellQuoted(path));
    ASSERT_TRUE(output.has_value());
    auto tags = nlohmann::json::parse(*output)[0];
    std::int64_t width = tags["ImageWidth"], height = tags["ImageHeight"];
    int orientation = tags.value("Orientation", 1);
    // Orientations 5 to 8 include a quarter turn. exiftool reports the stored size, so 640 by 480
    // with orientation 6 has to be compared as 480 by 640. A missing tag counts as 1, which is
    // upright.
    if (orientation >= 5) std::swap(width, height);
    EXPECT_EQ(asset.pixelWidth, width) << path;
    EXPECT_EQ(asset.pixelHeight, height) << path;
    if (tags.contains("GPSLatitude")) {
      ASSERT_TRUE(asset.location.has_value()) << path;
      EXPECT_NEAR(asset.location->coordinate.latitude, tags["GPSLatitude"].get<double>(), 1e-6);
      EXPECT_NEAR(asset.location->coordinate.longitude, tags["GPSLongitude"].get<double>(), 1e-6);
      // exiftool's composite GPSAltitude carries the sign of its reference.
      EXPECT_NEAR(asset.location->altitude, tags["GPSAltitude"].get<double>(), 1e-3);
      if (tags.contains("GPSSpeed")) {
        // These specs write the speed in km/h, so dividing by 3.6 gives metres per second: 10
        // becomes about 2.778.
        EXPECT_NEAR(asset.location->speed, tags["GPSSpeed"].get<double>() / 3.6, 1e-3);
      }
    } else {
      EXPECT_FALSE(asset.location.has_value()) << path;
    }
    if (tags.contains("DateTimeOriginal")) {
      // exiftool's own reading of date and offset, as seconds since 1970.
      auto epoch = phototest::commandOutput("exiftool -s3 -d %s -DateTimeOriginal " + phototest::shellQuoted(path) +
                                            " -api TimeZone=UTC");
      // Joins date and offset into one text such as "2024:03:05 16:07:09+02:00", which the scan
      // below splits into nine fields.
      std::string text = tags["DateTimeOriginal"].get<std::string>() + tags["OffsetTimeOriginal"].get<std::string>();
      ASSERT_TRUE(asset.creationDate.has_value());
      int y, mo, d, h, mi, s, oh, om;
      // The sign is read on its own so that it applies to the hours and the minutes alike. Scanned
      // as numbers, -09:30 would give -9 and +30.
      char sign;
      ASSERT_EQ(std::sscanf(text.c_str(), "%d:%d:%d %d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om), 9);
      // Local time minus offset is UTC. 23:59:59 on 31 December 2021 at -09:30 becomes 09:29:59 on
      // 1 January 2022, so this case also crosses a year boundary.
      auto expected = utc(y, mo, d, h, mi, s) - (sign == '-' ? -1 : 1) * (hours(oh) + minutes(om));
      // The epoch from exiftool appears only in the failure message and does not decide the
      // result.
      EXPECT_EQ(*asset.creationDate, expected) << text << " (exiftool epoch in UTC: " << epoch.value_or("?") << ")";
    }
  }
}

TEST_F(ImportTest, AgreesWithFfprobe) {
  if (!phototest::haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  for (const char* name : {"rotated.mov", "plain.mp4"}) {
    auto asset = import(phototest::fixture(name));
    auto output = phototest::commandOutput("ffprobe -v error -of json -show_format -show_streams " +
                                           phototest::shellQuoted(phototest::fixture(name)));
    ASSERT_TRUE(output.has_value());
    auto probe = nlohmann::json::parse(*output);
    // ffprobe writes the duration as a JSON string, so it has to be parsed. The margin is a
    // millisecond, far tighter than in the test with fixed values.
    EXPECT_NEAR(asset.duration, std::stod(probe["format"]["duration"].get<std::string>()), 1e-3) << name;
    nlohmann::json video;
    for (const auto& stream : probe["streams"])
      if (stream["codec_type"] == "video") video = stream;
    std::int64_t width = video["width"], height = video["height"];
    // Stays 0 when the stream has no side data with a rotation, which means an upright video.
    double rotation = 0;
    if (video.contains("side_data_list"))
      for (const auto& side : video["side_data_list"])
        if (side.contains("rotation")) rotation = side["rotation"];
    // Taking the absolute value and the remainder by 180 catches quarter turns either way: -90, 90
    // and 270 all give 90, while 0 and 180 give 0 and leave the size alone.
    if (std::lround(std::abs(rotation)) % 180 == 90) std::swap(width, height);
    EXPECT_EQ(asset.pixelWidth, width) << name;
    EXPECT_EQ(asset.pixelHeight, height) << name;
    // Falls back to an empty object, so a file without tags skips the location and date checks.
    auto tags = probe["format"].value("tags", nlohmann::json::object());
    if (tags.contains("location")) {
      ASSERT_TRUE(asset.location.has_value()) << name;
      // ISO 6709: +DD.DDDD+DDD.DDDD then, when present, +AAA.AAA (metres).
      double latitude = 0, longitude = 0, altitude = 0;
      // Each %lf stops at the sign that opens the next number, so the fields need no separator.
      // The result is 2 when the altitude is left out and 3 when it is there.
      int fields = std::sscanf(tags["location"].get<std::string>().c_str(), "%lf%lf%lf", &latitude, &longitude,
                               &altitude);
      EXPECT_NEAR(asset.location->coordinate.latitude, latitude, 1e-6) << name;
      EXPECT_NEAR(asset.location->coordinate.longitude, longitude, 1e-6) << name;
      if (fields == 3) {
        EXPECT_NEAR(asset.location->altitude, altitude, 1e-6) << name << ": altitude";
      }
    }
    if (tags.contains("creation_time")) {
      // 2024-03-05T14:07:09.000000Z, in UTC.
      std::tm parts{};
      // Read as a double because the text has a fraction, as in 09.000000. The name hides
      // std::chrono::seconds, which is why that type is written out in full below.
      double seconds = 0;
      ASSERT_EQ(std::sscanf(tags["creation_time"].get<std::string>().c_str(), "%d-%d-%dT%d:%d:%lf", &parts.tm_year,
                            &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &seconds),
                6)
          << name;
      // std::tm counts years from 1900 and months from 0, so 2024 becomes 124 and March becomes 2.
      parts.tm_year -= 1900;
      parts.tm_mon -= 1;
      // timegm reads the parts as UTC, where mktime would apply the local time zone. tm_sec is
      // still 0, so the seconds are added here without their fraction.
      auto whole = std::chrono::seconds(timegm(&parts)) + std::chrono::seconds(static_cast<long long>(seconds));
      ASSERT_TRUE(asset.creationDate.has_value()) << name;
      // The asset's date is cut to whole seconds as well, so both sides have the same precision.
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(asset.creationDate->time_since_epoch()), whole)
          << name << ": creation date " << tags["creation_time"];
    }
  }
}

TEST_F(ImportTest, HeicPhotosImportWhereTheSystemDecodesThem) {
  // libvips has to be initialised before the lookup, because its operations are registered at
  // start-up and heifload would otherwise not be found.
  platform::vipssupport::ensureStarted();
  if (!vips_type_find("VipsOperation", "heifload")) GTEST_SKIP() << "libvips here has no HEIF support";
  auto asset = import(phototest::fixture("gradient.heic"));
  EXPECT_EQ(asset.mediaType, AssetMediaType::image);
  EXPECT_EQ(asset.uniformTypeIdentifier, "image/heic");
  EXPECT_EQ(asset.pixelWidth, 96);
  EXPECT_EQ(asset.pixelHeight, 64);
  EXPECT_EQ(asset.originalFilename, "gradient.heic");
  EXPECT_FALSE(library->renditionFileURL(asset.localIdentifier, 1, 1).has_value())
      << "smaller than every rendition: thumbnails come from the original";
  platform::ImageManager manager(library);
  platform::ImageRequestOptions options;
  // The request must deliver before it returns, since image is checked straight afterwards and the
  // callback holds a reference to it.
  options.synchronous = true;
  std::shared_ptr<platform::Image> image;
  manager.requestImage(asset, {48, 48}, platform::ImageContentMode::aspectFill, options,
                       [&](std::shared_ptr<platform::Image> delivered) { image = delivered; });
  ASSERT_TRUE(image);
  // Filling 48 by 48 takes the larger of the scales 48/96 and 48/64, which is 0.75. The whole 96
  // by 64 picture therefore becomes 72 by 48, and the overhang is not cropped.
  EXPECT_EQ(image->size(), (platform::Size{72, 48}));
}

}  // namespace
