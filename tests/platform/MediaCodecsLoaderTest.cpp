// The media codecs module loaded on demand: a module that cannot be loaded
// turns every call into a failure that says why, instead of a crash or a
// host that does not start; the module of the build gives working codecs.
#include <gtest/gtest.h>

#include "platform/linux/MediaCodecs.h"
#include "tests/support/TempDir.h"

namespace {

using platform::codecs::loadCodecs;
using platform::codecs::PixelSize;

struct Unloadable {
  const char* moduleName;
  const char* reasonHolds;  // in the loader's reason
  const char* why;
};

const Unloadable unloadable[] = {
    {"libgangway-no-such-module.so", "libgangway-no-such-module.so", "a module that is not there"},
    {"libm.so.6", "gangway_media_codecs", "a library without the entry point"},
    {"/dev/null", "/dev/null", "a file that is no shared object"},
};

TEST(MediaCodecsLoader, AModuleThatCannotBeLoadedFailsEveryCallWithTheReason) {
  testsupport::TempDir dir;
  for (const auto& row : unloadable) {
    SCOPED_TRACE(row.why);
    auto loaded = loadCodecs(row.moduleName);
    ASSERT_TRUE(loaded.failure);
    EXPECT_NE(loaded.failure->find(row.reasonHolds), std::string::npos) << *loaded.failure;
    const auto& codecs = *loaded.codecs;
    auto probe = codecs.probeImageFile(dir.path() + "/any.jpg");
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().domain, "PhotoLibrary");
    EXPECT_EQ(probe.error().description, "the media libraries cannot be loaded: " + *loaded.failure);
    EXPECT_FALSE(codecs.probeVideoFile(dir.path() + "/any.mp4"));
    EXPECT_FALSE(codecs.thumbnailOfFile(dir.path() + "/any.jpg", {8, 8}, false));
    EXPECT_FALSE(codecs.thumbnailOfVideo(dir.path() + "/any.mp4", {8, 8}));
    EXPECT_FALSE(codecs.encodeRenditions(dir.path() + "/any.jpg", platform::AssetMediaType::image, {8, 8}, {}));
    EXPECT_FALSE(codecs.blackJPEG({8, 6}));
    std::uint8_t bytes[] = {0xff, 0xd8, 0xff};
    EXPECT_EQ(codecs.decode(bytes), nullptr);
    EXPECT_EQ(codecs.decodeFile(dir.path() + "/any.jpg"), nullptr);
  }
}

TEST(MediaCodecsLoader, TheModuleOfTheBuildEncodesAndDecodes) {
  const auto& codecs = platform::codecs::codecs();
  auto jpeg = codecs.blackJPEG({8, 6});
  ASSERT_TRUE(jpeg) << jpeg.error().describe();
  auto picture = codecs.decode(jpeg.value());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->size(), (PixelSize{8, 6}));
  auto again = codecs.encodeJPEG(*picture, 50);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value()[0], 0xff);
  EXPECT_EQ(again.value()[1], 0xd8);
}

}  // namespace
