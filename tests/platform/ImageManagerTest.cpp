/*
 * Imports generated photos and fixture videos into a library in a temporary folder and checks what
 * the image manager hands back for them: scaled pictures, the original bytes, or a video's file.
 * An asset has to pass through import() first, because requests name library assets, not paths.
 * Picture checks then go through requestSync(), which also holds the manager to one answer on the
 * calling thread; the asynchronous request is awaited through a promise instead. The last test
 * feeds a delivered picture to the JPEG encoder.
 */
#include "platform/ImageManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "platform/PhotoLibrary.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

using platform::Asset;
using platform::ImageContentMode;
using platform::ImageManager;
using platform::ImageRequestOptions;
using platform::Size;

namespace {

class ImageManagerTest : public ::testing::Test {
 protected:
  // The order of these three members matters: the library lives in a folder below dir and the
  // manager holds the library, so they are built in this order and destroyed in reverse, with the
  // folder going last.
  testsupport::TempDir dir;
  std::shared_ptr<platform::PhotoLibrary> library = phototest::openLibrary(dir / "library");
  ImageManager manager{library};

  // Gives back the asset as the library reports it after the import. The checks are EXPECTs
  // because an ASSERT cannot leave a function that returns a value; a failed import is reported
  // here and the test goes on with whatever the lookup finds, or an empty Asset.
  Asset import(const std::string& path) {
    auto imported = library->importFile(path, std::nullopt);
    EXPECT_TRUE(imported.ok()) << (imported.ok() ? "" : imported.error().describe());
    auto found = library->fetchAssets(std::vector<std::string>{imported.ok() ? imported.value() : ""});
    return found.empty() ? Asset{} : found[0];
  }

  // Returns the delivered picture, or null when the manager answers without one; callers test for
  // both. Capturing locals by reference works only because a synchronous request has called back
  // before requestImage returns.
  std::shared_ptr<platform::Image> requestSync(const Asset& asset, Size target, ImageContentMode mode) {
    ImageRequestOptions options;
    options.synchronous = true;
    std::shared_ptr<platform::Image> delivered;
    int calls = 0;
    auto caller = std::this_thread::get_id();
    manager.requestImage(asset, target, mode, options, [&](std::shared_ptr<platform::Image> image) {
      ++calls;
      EXPECT_EQ(std::this_thread::get_id(), caller) << "synchronous requests answer on the caller's thread";
      delivered = std::move(image);
    });
    EXPECT_EQ(calls, 1) << "answered once, before the request returns";
    return delivered;
  }
};

TEST_F(ImageManagerTest, ImagesAreScaledToCoverOrToFitNeverCroppedNorEnlarged) {
  struct Case {
    int width, height;
    std::optional<int> orientation;
    Size target;
    ImageContentMode mode;
    Size expected;
    const char* reason;
  };
  // Fill scales by the larger of the two side ratios and fit by the smaller, with 1 as the upper
  // limit. For 640x480 into 256x256 the ratios are 0.4 and 0.533: fill gives 341x256 (341.3
  // rounded), fit gives 256x192. For 1400x1050 into 1040x1040 the larger ratio is 0.990, and
  // 1386.7 rounds up to 1387. Orientation 6 swaps the sides before any ratio is taken.
  const Case cases[] = {
      {640, 480, std::nullopt, {256, 256}, ImageContentMode::aspectFill, {341, 256}, "fill covers both sides"},
      {640, 480, std::nullopt, {256, 256}, ImageContentMode::aspectFit, {256, 192}, "fit stays inside both"},
      {480, 640, std::nullopt, {256, 256}, ImageContentMode::aspectFill, {256, 341}, "portrait"},
      {640, 480, 6, {256, 256}, ImageContentMode::aspectFill, {256, 341}, "turned by its orientation first"},
      {640, 480, std::nullopt, {1000, 1000}, ImageContentMode::aspectFill, {640, 480}, "never larger than the original"},
      {200, 100, std::nullopt, {256, 256}, ImageContentMode::aspectFill, {200, 100}, "small originals stay as they are"},
      {1400, 1050, std::nullopt, {800, 100}, ImageContentMode::aspectFill, {800, 600}, "wide target"},
      {1400, 1050, std::nullopt, {1040, 1040}, ImageContentMode::aspectFill, {1387, 1040}, "beyond the large rendition"},
  };
  for (const auto& c : cases) {
    phototest::PhotoSpec spec{c.width, c.height};
    spec.orientation = c.orientation;
    auto asset = import(phototest::makePhoto(dir / "p.jpg", spec));
    auto image = requestSync(asset, c.target, c.mode);
    ASSERT_TRUE(image) << c.reason;
    EXPECT_EQ(image->size(), c.expected) << c.reason;
  }
}

TEST_F(ImageManagerTest, ThumbnailsComeFromTheRenditionsWithoutTheOriginal) {
  auto asset = import(phototest::makePhoto(dir / "p.jpg", {640, 480}));
  // Fill makes the short side 256, so 640x480 is looked up as 341x256, the size the first row of
  // the scaling test expects too.
  auto rendition = library->renditionFileURL(asset.localIdentifier, 341, 256);
  ASSERT_TRUE(rendition.has_value()) << "a 256 rendition was made at import";
  // The original gone: a thumbnail still comes, so it was not decoded.
  auto original = library->originalFileURL(asset.localIdentifier);
  // The removal itself is asserted, since with the original still there the requests below would
  // prove nothing.
  ASSERT_EQ(std::remove(original->path().c_str()), 0);
  auto image = requestSync(asset, {256, 256}, ImageContentMode::aspectFill);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (Size{341, 256}));
  EXPECT_TRUE(requestSync(asset, {100, 100}, ImageContentMode::aspectFit)) << "smaller targets too";
  // Beyond every rendition the original is needed, and it is gone.
  EXPECT_FALSE(requestSync(asset, {640, 480}, ImageContentMode::aspectFill));
}

TEST_F(ImageManagerTest, VideosGiveTheirFirstPictureUpright) {
  auto asset = import(phototest::fixture("rotated.mov"));
  auto image = requestSync(asset, {120, 120}, ImageContentMode::aspectFill);
  ASSERT_TRUE(image);
  // Upright, the ratios are 120/240 = 0.5 and 120/320 = 0.375; fill takes 0.5, which gives
  // 120x160. Without the rotation the result would be 160x120.
  EXPECT_EQ(image->size(), (Size{120, 160})) << "240x320 as displayed";
  auto large = requestSync(asset, {1000, 1000}, ImageContentMode::aspectFill);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->size(), (Size{240, 320}));
}

TEST_F(ImageManagerTest, AsynchronousRequestsAnswerOnceOffTheCallersThread) {
  auto asset = import(phototest::makePhoto(dir / "p.jpg", {64, 48}));
  std::promise<std::pair<bool, bool>> done;
  auto caller = std::this_thread::get_id();
  // The thread is compared inside the callback, the only place where the answering thread can be
  // seen. A second answer would make set_value throw.
  manager.requestImage(asset, {32, 32}, ImageContentMode::aspectFit, {}, [&](std::shared_ptr<platform::Image> image) {
    done.set_value({image != nullptr, std::this_thread::get_id() != caller});
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(true, true));
}

TEST_F(ImageManagerTest, ImageDataIsTheOriginalUnchanged) {
  phototest::PhotoSpec spec{64, 48};
  spec.orientation = 6;
  std::string path = phototest::makePhoto(dir / "p.jpg", spec);
  auto asset = import(path);
  ImageRequestOptions options;
  options.synchronous = true;
  int calls = 0;
  manager.requestImageDataAndOrientation(
      asset, options, [&](std::optional<platform::Data> data, std::optional<std::string> type, platform::ImageOrientation orientation) {
        // An ASSERT in here leaves only the lambda, and a callback that never ran would check
        // nothing, so the count after the request is what proves that these checks took place.
        ++calls;
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(std::string(data->begin(), data->end()), testsupport::readFile(path));
        EXPECT_EQ(type, std::optional<std::string>("image/jpeg"));
        EXPECT_EQ(orientation, platform::ImageOrientation::right);
      });
  EXPECT_EQ(calls, 1);
}

TEST_F(ImageManagerTest, VideosAreHandedOutAsTheirFile) {
  auto video = import(phototest::fixture("plain.mp4"));
  auto photo = import(phototest::makePhoto(dir / "p.jpg", {64, 48}));
  for (const auto& [asset, isVideo] : {std::pair{video, true}, std::pair{photo, false}}) {
    std::promise<std::shared_ptr<platform::AudiovisualAsset>> done;
    manager.requestAVAssetForVideo(asset, {}, [&](std::shared_ptr<platform::AudiovisualAsset> av) { done.set_value(av); });
    auto av = done.get_future().get();
    if (!isVideo) {
      EXPECT_FALSE(av) << "a photo has no video";
      continue;
    }
    // A dynamic_cast of a null pointer gives null, so the next check covers both a missing asset
    // and one that is not backed by a file.
    auto* file = dynamic_cast<platform::URLAsset*>(av.get());
    ASSERT_NE(file, nullptr);
    // The URL equals that of the library's own original, so the video is handed out in place and
    // not as a copy.
    EXPECT_EQ(file->url(), *library->originalFileURL(asset.localIdentifier));
    EXPECT_NEAR(file->duration(), 1.0, 0.05);
  }
}

TEST_F(ImageManagerTest, JpegQualityTakesAnyNumber) {
  auto asset = import(phototest::makePhoto(dir / "p.jpg", {64, 48}));
  auto image = requestSync(asset, {64, 48}, ImageContentMode::aspectFit);
  ASSERT_TRUE(image);
  // NaN fails every comparison, so a plain clamp lets it through, and converting it or 1e300 to an
  // integer is undefined behaviour; the encoder has to settle both before it does so.
  for (double quality : {-5.0, 0.0, 0.5, 0.95, 1.0, 1.5, 1e300, std::nan("")}) {
    auto jpeg = platform::jpegRepresentation(*image, quality);
    ASSERT_TRUE(jpeg.has_value()) << quality;
    auto decoded = platform::Image::decode(*jpeg);
    ASSERT_TRUE(decoded) << quality;
    EXPECT_EQ(decoded->size(), (Size{64, 48})) << quality;
  }
  // Shows that quality still has an effect, which an encoder that ignored the number would fail.
  EXPECT_LT(platform::jpegRepresentation(*image, 0)->size(), platform::jpegRepresentation(*image, 1)->size());
}

}  // namespace
