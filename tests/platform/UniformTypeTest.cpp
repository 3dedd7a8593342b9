// UniformType: MIME types and extensions, from the built-in table and the
// system's /etc/mime.types.
#include "platform/UniformType.h"

#include <gtest/gtest.h>

using platform::UniformType;

namespace {

TEST(UniformType, PreferredExtensionOfMIMEType) {
  struct Row {
    const char* mimeType;
    // Empty means that the type is known but has no preferred extension, which is not the same as
    // an unknown type.
    std::optional<std::string> extension;
    const char* reason;
  };
  // The "odt" row needs a system table that lists the type, so it depends on the machine running
  // the test.
  const Row rows[] = {
      {"video/mp4", "mp4", "built in"},
      {"video/quicktime", "mov", "built in wins over the system's \"qt mov\""},
      {"image/heic", "heic", "built in"},
      {"image/heif", "heif", "built in"},
      {"image/png", "png", "built in"},
      {"image/jpeg", "jpeg", "the preferred one of jpeg jpg jpe"},
      {"image/gif", "gif", "built in"},
      {"IMAGE/PNG", "png", "case-insensitive"},
      {"video/mp4; codecs=avc1", "mp4", "parameters ignored"},
      {"application/vnd.oasis.opendocument.text", "odt", "only in the system's table"},
      {"application/octet-stream", std::nullopt, "the generic type of bytes has no preferred extension"},
  };
  for (const Row& row : rows) {
    auto type = UniformType::fromMIMEType(row.mimeType);
    // Stops the test here, because the next lines read through the optional.
    ASSERT_TRUE(type) << row.mimeType << ": " << row.reason;
    EXPECT_EQ(type->preferredFilenameExtension(), row.extension) << row.mimeType << ": " << row.reason;
    EXPECT_TRUE(type->conformsTo(UniformType::data())) << row.mimeType;
  }
}

TEST(UniformType, UnknownTypes) {
  // ";" has nothing left once the parameters are cut off, and "image/" lacks a subtype.
  for (const char* mimeType : {"video/x-gangway-unknown", "", "not a type", ";", "image/"})
    EXPECT_FALSE(UniformType::fromMIMEType(mimeType)) << mimeType;
  EXPECT_FALSE(UniformType::fromIdentifier("public.nothing"));
  EXPECT_FALSE(UniformType::fromFilenameExtension("gangwaynothing"));
}

TEST(UniformType, FromExtensionAndIdentifier) {
  struct Row {
    const char* extension;
    const char* identifier;
  };
  // Case and a leading dot are ignored, and several extensions may lead to one type, as "mov" and
  // "qt" do.
  const Row rows[] = {{"jpg", "image/jpeg"}, {"JPEG", "image/jpeg"}, {".png", "image/png"}, {"mov", "video/quicktime"},
                      {"qt", "video/quicktime"}, {"mp4", "video/mp4"}, {"heic", "image/heic"}, {"wav", "audio/x-wav"}};
  for (const Row& row : rows) {
    auto type = UniformType::fromFilenameExtension(row.extension);
    ASSERT_TRUE(type) << row.extension;
    EXPECT_EQ(type->identifier(), row.identifier) << row.extension;
  }
  // The MIME type doubles as the identifier, so both getters return the same text.
  auto png = UniformType::fromIdentifier("image/png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->identifier(), "image/png");
  EXPECT_EQ(png->preferredMIMEType(), "image/png");
}

TEST(UniformType, ConformanceToASupertype) {
  auto png = *UniformType::fromIdentifier("image/png");
  auto jpeg = *UniformType::fromIdentifier("image/jpeg");
  EXPECT_TRUE(png.conformsTo(png));
  EXPECT_FALSE(png.conformsTo(jpeg));
  // The second argument is a supertype the result must conform to: image/png is known, yet asking
  // for it under jpeg gives nothing. A type conforms to itself, so the next line succeeds.
  EXPECT_FALSE(UniformType::fromMIMEType("image/png", jpeg));
  EXPECT_TRUE(UniformType::fromMIMEType("image/png", png));
}

}  // namespace
