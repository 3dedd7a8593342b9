// "getMedias": the query built from the options, and the listing over a
// real library with real photos and videos.
#include <gtest/gtest.h>

#include <filesystem>

#include "MediaPlugin/JSDate.h"
#include "MediaPlugin/MediaListing.h"
#include "bridge/Base64.h"
#include "platform/Image.h"
#include "tests/MediaPlugin/MediaFixture.h"
#include "tests/support/MediaSamples.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;
using mediatest::stringAt;
using platform::AssetMediaType;
using platform::AssetSortKey;
using platform::SortDescriptor;
using media::listingFetchOptions;
using media::listingThumbnailRequest;

namespace {

// Wraps the options in a hand-made call and returns the query that listingFetchOptions derives
// from them, so the table tests below check the mapping alone, with no library and no photo
// access.
platform::PhotoFetchOptions optionsOf(BridgeObject options) {
  return listingFetchOptions(bridge::BridgeCall(1, "Media", "getMedias", std::move(options), nullptr));
}

// The order that listingFetchOptions falls back to whenever "sort" yields no usable key; the
// second member is the ascending flag, so false means descending.
const SortDescriptor newestFirst{AssetSortKey::creationDate, false};

TEST(ListingOptions, QuantityAndTypes) {
  struct Row {
    BridgeObject options;
    std::int64_t limit;
    std::vector<AssetMediaType> types;
    const char* reason;
  };
  // A value of the wrong kind gives the default, it is not converted: 2.5 is not cut to 2 and the
  // text "7" is not read as 7, both give 25. For "types" two fallbacks must stay apart: a value
  // that is not a string gives images only, while a string that is not recognised gives an empty
  // list, which means no filter.
  const Row rows[] = {
      {{}, 25, {AssetMediaType::image}, "defaults"},
      {{{"quantity", 0}}, 0, {AssetMediaType::image}, "0: no limit"},
      {{{"quantity", 3}, {"types", "videos"}}, 3, {AssetMediaType::video}, "videos"},
      {{{"quantity", 2.5}, {"types", "all"}}, 25, {AssetMediaType::image, AssetMediaType::video}, "a non-integer quantity"},
      {{{"quantity", "7"}, {"types", "PHOTOS"}}, 25, {}, "compared exactly: no filter at all"},
      {{{"types", "anything"}}, 25, {}, "an unknown value: no filter"},
      {{{"types", 1}}, 25, {AssetMediaType::image}, "not a string: the default"},
  };
  for (const Row& row : rows) {
    auto options = optionsOf(row.options);
    EXPECT_EQ(options.fetchLimit, row.limit) << row.reason;
    EXPECT_EQ(options.mediaTypes, row.types) << row.reason;
  }
}

TEST(ListingOptions, SortDescriptors) {
  struct Row {
    BridgeValue sort;
    std::vector<SortDescriptor> expected;
    const char* reason;
  };
  // Two kinds of bad element are treated differently. An object without a string key is skipped
  // and its neighbours still count, but an element that is no object at all discards the whole
  // array, even the valid pixelWidth before the 3. Duplicates are judged by key alone: pixelWidth
  // down, duration up, pixelWidth up, duration down leaves pixelWidth down, then duration up.
  const Row rows[] = {
      {BridgeValue(), {newestFirst}, "absent"},
      {"creationDate", {newestFirst}, "a string key sorts descending"},
      {"pixelWidth", {{AssetSortKey::pixelWidth, false}}, "another string key"},
      {"mediaType; DROP TABLE", {newestFirst}, "an unknown key is skipped"},
      {BridgeArray{BridgeObject{{"key", "creationDate"}, {"ascending", true}}},
       {{AssetSortKey::creationDate, true}},
       "ascending"},
      {BridgeArray{BridgeObject{{"key", "mediaType"}, {"ascending", true}},
                   BridgeObject{{"key", "duration"}, {"ascending", "yes"}}, BridgeObject{{"key", "creationDate"}}},
       {{AssetSortKey::mediaType, true}, {AssetSortKey::duration, false}, {AssetSortKey::creationDate, false}},
       "in array order; a non-boolean or absent ascending is descending"},
      {BridgeArray{BridgeObject{{"ascending", true}}, BridgeObject{{"key", 4}},
                   BridgeObject{{"key", "pixelHeight"}, {"ascending", true}}},
       {{AssetSortKey::pixelHeight, true}},
       "elements without a string key are skipped"},
      {BridgeArray{BridgeObject{{"ascending", true}}}, {newestFirst}, "no usable key left"},
      {BridgeArray{}, {newestFirst}, "empty"},
      {BridgeArray{"creationDate"}, {newestFirst}, "an element that is not an object"},
      {BridgeArray{BridgeObject{{"key", "pixelWidth"}, {"ascending", true}}, 3}, {newestFirst},
       "one non-object element ignores the whole array"},
      {BridgeArray{BridgeObject{{"key", "nosuchkey"}, {"ascending", true}}}, {newestFirst}, "unknown key in an array"},
      {BridgeObject{{"key", "pixelWidth"}}, {newestFirst}, "an object is neither a string nor an array"},
      {BridgeArray{BridgeObject{{"key", "pixelWidth"}}, BridgeObject{{"key", "duration"}, {"ascending", true}},
                   BridgeObject{{"key", "pixelWidth"}, {"ascending", true}}, BridgeObject{{"key", "duration"}}},
       {{AssetSortKey::pixelWidth, false}, {AssetSortKey::duration, true}},
       "a key already sorted by is dropped, whatever its direction; the first one stays"},
  };
  for (const Row& row : rows) {
    BridgeObject options;
    // The first row leaves "sort" out entirely, so it tests an absent option and not one that is
    // present but null.
    if (!row.sort.isNull()) options.set("sort", row.sort);
    EXPECT_EQ(optionsOf(options).sortDescriptors, row.expected) << row.reason;
  }
}

TEST(ListingOptions, Thumbnail) {
  // An empty option set gives every default at once; the custom call further down changes only
  // size and quality.
  auto defaults = listingThumbnailRequest(bridge::BridgeCall(1, "Media", "getMedias", {}, nullptr));
  EXPECT_EQ(defaults.targetSize, (platform::Size{256, 256}));
  EXPECT_DOUBLE_EQ(defaults.compressionQuality, 0.95);
  EXPECT_TRUE(defaults.options.networkAccessAllowed);
  EXPECT_TRUE(defaults.options.synchronous);
  EXPECT_EQ(defaults.options.version, platform::ImageRequestOptionsVersion::current);
  EXPECT_EQ(defaults.options.deliveryMode, platform::ImageRequestOptionsDeliveryMode::opportunistic);
  auto custom = listingThumbnailRequest(bridge::BridgeCall(
      1, "Media", "getMedias", {{"thumbnailWidth", 100}, {"thumbnailHeight", 50}, {"thumbnailQuality", 150}}, nullptr));
  // The size is passed on as asked, with no correction to a square or to a photo's proportions.
  EXPECT_EQ(custom.targetSize, (platform::Size{100, 50}));
  // Quality arrives as a percentage and is divided by 100, so 150 becomes 1.5.
  EXPECT_DOUBLE_EQ(custom.compressionQuality, 1.5) << "not clamped by the plugin";
}

TEST(JSDate, InternetDateTimeInUTC) {
  using namespace std::chrono;
  struct Row {
    platform::SystemTime date;
    const char* text;
  };
  // Fractions of a second are dropped towards the earlier second, also before 1970. The last row
  // lies half a second before the epoch: rounding down gives 23:59:59 of the day before, whereas
  // cutting towards zero would give 1970-01-01T00:00:00Z.
  const Row rows[] = {
      {sys_days{2024y / March / 5} + 14h + 7min + 9s, "2024-03-05T14:07:09Z"},
      {sys_days{2024y / March / 5} + 14h + 7min + 9s + 999ms, "2024-03-05T14:07:09Z"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z"},
  };
  for (const Row& row : rows) EXPECT_EQ(JSDate::isoString(row.date), row.text);
}

// Runs "getMedias" through the bridge with photo access granted. The dated set is not imported in
// SetUp, so tests that count assets or bring their own photos can start without it.
class MediaListing : public mediatest::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    grantAll();
  }
  // Reports a rejected call as a non-fatal failure and still returns a list, empty when there is
  // no "medias" array, so callers can go on comparing. A test that expects an empty list relies on
  // the check in here to tell a rejection from a listing with no entries.
  BridgeArray medias(BridgeObject options = {}) {
    auto answer = call("getMedias", std::move(options));
    EXPECT_TRUE(answer.resolved) << answer.rejection.message;
    auto* list = answer.data ? answer.data->find("medias") : nullptr;
    return list && list->asArray() ? *list->asArray() : BridgeArray{};
  }
  // Keeps the order of the listing, since most comparisons are about order. Every entry has to be
  // an object, as it is dereferenced without a check.
  static std::vector<std::string> identifiers(const BridgeArray& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) out.push_back(stringAt(*entry.asObject(), "identifier"));
    return out;
  }
  // Three dated photos (2020, 2021 with a location, 2022) and a video.
  void importDatedSet() {
    for (int i = 0; i < 3; ++i) {
      auto path = testsupport::makeImage(files_.path(), "dated" + std::to_string(i) + ".jpg", 640, 480, 40 * i);
      // The fatal assertions need a helper that returns void, and they leave only this helper, not
      // the test that called it.
      ASSERT_FALSE(path.empty());
      photoFiles_.push_back(path);
    }
    // The dates have to be in the files before the import, because the listing is expected to sort
    // by them and to report them. Only the middle photo gets a latitude, longitude and altitude,
    // so one listing covers both the filled and the empty location.
    ASSERT_TRUE(testsupport::writeMetadata({
        {photoFiles_[0], "2020:01:01 10:00:00", std::nullopt, std::nullopt, std::nullopt},
        {photoFiles_[1], "2021:06:15 12:30:45", 48.8584, 2.2945, 35.0},
        {photoFiles_[2], "2022:12:31 23:59:58", std::nullopt, std::nullopt, std::nullopt},
    }));
    // Imported out of date order, so that date order and import order differ.
    photos_.resize(3);
    // The index is the date order, 0 being the oldest, while the import order is 1, 2, 0 and then
    // the video. The vector is sized beforehand because slot 1 is filled before slot 0.
    // Expectations about ties depend on this exact import order.
    photos_[1] = importFile(photoFiles_[1]);
    photos_[2] = importFile(photoFiles_[2]);
    photos_[0] = importFile(photoFiles_[0]);
    auto video = testsupport::makeVideo(files_.path(), "clip.mp4", 2.0, 64, 48);
    ASSERT_FALSE(video.empty());
    video_ = importFile(video);
  }
  // Files and identifiers share one index: photos_[i] is the asset imported from photoFiles_[i].
  std::vector<std::string> photoFiles_, photos_;
  std::string video_;
};

TEST_F(MediaListing, DefaultsAreNewestPhotosOnlyWithThumbnailsAndDates) {
  importDatedSet();
  auto list = medias();
  // The video is missing although it was imported last, because without "types" only images are
  // listed.
  EXPECT_EQ(identifiers(list), (std::vector<std::string>{photos_[2], photos_[1], photos_[0]}));
  ASSERT_EQ(list.size(), 3u);
  // Position 1 in newest-first order is the photo of 2021, the one with a location.
  const auto& paris = *list[1].asObject();
  EXPECT_EQ(stringAt(paris, "type"), "photo");
  // The file's date carries no time zone and comes back unchanged as UTC: 12:30:45 stays
  // 12:30:45Z.
  EXPECT_EQ(stringAt(paris, "creationDate"), "2021-06-15T12:30:45Z");
  EXPECT_FALSE(paris.contains("duration")) << "a photo has no duration";
  EXPECT_EQ(*paris.find("fullWidth"), BridgeValue(640));
  EXPECT_EQ(*paris.find("fullHeight"), BridgeValue(480));
  // Aspect fill at 256 by 256: the short side reaches 256.
  EXPECT_DOUBLE_EQ(*paris.find("thumbnailHeight")->asDouble(), 256.0);
  // The scale is 256 / 480, so 640 becomes 341.33; the tolerance of 1 accepts either way of
  // rounding to whole pixels.
  EXPECT_NEAR(*paris.find("thumbnailWidth")->asDouble(), 341.0, 1.0);
  const auto& location = *paris.find("location")->asObject();
  EXPECT_NEAR(*location.find("latitude")->asDouble(), 48.8584, 1e-4);
  EXPECT_NEAR(*location.find("longitude")->asDouble(), 2.2945, 1e-4);
  EXPECT_NEAR(*location.find("altitude")->asDouble(), 35.0, 1e-3);
  // Neither value was written into the file, yet both must be there as numbers once a photo has a
  // location. What they hold is left open.
  EXPECT_TRUE(location.find("heading") && location.find("heading")->asDouble());
  EXPECT_TRUE(location.find("speed") && location.find("speed")->asDouble());
  // The key is present even without a location, unlike "duration", which a photo lacks altogether.
  EXPECT_EQ(*list[0].asObject()->find("location"), BridgeValue(BridgeObject{})) << "no location: an empty object";

  // The thumbnail is a JPEG that decodes at the reported size.
  auto bytes = bridge::Base64::decode(stringAt(paris, "data"));
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 3u);
  // FF D8 is the marker that opens a JPEG stream. The size check before it keeps both index
  // accesses in range.
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xD8);
  auto image = platform::Image::decode(*bytes);
  ASSERT_TRUE(image);
  // Compared exactly on purpose: the reported size must be that of the encoded pixels, a whole
  // number, and not the computed 341.33.
  EXPECT_DOUBLE_EQ(image->size().width, *paris.find("thumbnailWidth")->asDouble());
  EXPECT_DOUBLE_EQ(image->size().height, *paris.find("thumbnailHeight")->asDouble());
}

TEST_F(MediaListing, TypesSortAndQuantity) {
  importDatedSet();
  struct Row {
    BridgeObject options;
    std::vector<std::string> expected;
    const char* reason;
  };
  // Sorting by mediaType alone leaves the three photos tied, and the later import then comes
  // first: imported as 1, 2, 0, they are listed as 0, 2, 1. With creationDate as second key the
  // tie is settled by date instead, giving 2, 1, 0.
  const std::vector<Row> rows = {
      {{{"types", "videos"}}, {video_}, "videos only"},
      {{{"types", "all"}, {"sort", "mediaType"}}, {video_, photos_[0], photos_[2], photos_[1]},
       "both kinds, videos (2) before images (1) descending, ties newest import first"},
      {{{"types", "all"},
        {"sort", BridgeArray{BridgeObject{{"key", "mediaType"}, {"ascending", true}}, BridgeObject{{"key", "creationDate"}}}}},
       {photos_[2], photos_[1], photos_[0], video_},
       "two keys in order"},
      {{{"sort", "creationDate"}}, {photos_[2], photos_[1], photos_[0]}, "a string key is descending"},
      {{{"sort", BridgeArray{BridgeObject{{"key", "creationDate"}, {"ascending", true}}}}},
       {photos_[0], photos_[1], photos_[2]},
       "oldest first"},
      {{{"sort", BridgeArray{BridgeObject{{"ascending", true}}}}}, {photos_[2], photos_[1], photos_[0]}, "no key"},
      {{{"sort", BridgeArray{}}}, {photos_[2], photos_[1], photos_[0]}, "empty array"},
      {{{"sort", BridgeArray{"creationDate"}}}, {photos_[2], photos_[1], photos_[0]}, "non-object element"},
      {{{"sort", "no such key"}}, {photos_[2], photos_[1], photos_[0]}, "unknown key"},
      {{{"quantity", 2}}, {photos_[2], photos_[1]}, "limited"},
      {{{"quantity", 0}}, {photos_[2], photos_[1], photos_[0]}, "0 is no limit"},
      {{{"albumIdentifier", "no such album"}}, {photos_[2], photos_[1], photos_[0]}, "unknown album: whole library"},
      {{{"types", "panoramas"}, {"sort", "mediaType"}}, {video_, photos_[0], photos_[2], photos_[1]},
       "an unknown types text has no media-type filter: photos and videos"},
      {{{"types", 2}}, {photos_[2], photos_[1], photos_[0]}, "types of another type: the default, photos"},
  };
  // Listing changes nothing in the library, so all rows can share one import and their order does
  // not matter.
  for (const Row& row : rows) EXPECT_EQ(identifiers(medias(row.options)), row.expected) << row.reason;

  auto videos = medias({{"types", "videos"}});
  ASSERT_EQ(videos.size(), 1u);
  const auto& video = *videos[0].asObject();
  EXPECT_EQ(stringAt(video, "type"), "video");
  // Checks both presence and type first, because the next line dereferences the number.
  ASSERT_TRUE(video.find("duration") && video.find("duration")->asDouble());
  // The clip was requested with 2 seconds; the encoded length may differ slightly from that, hence
  // the tolerance.
  EXPECT_NEAR(*video.find("duration")->asDouble(), 2.0, 0.15);
  EXPECT_EQ(*video.find("fullWidth"), BridgeValue(64));
}

// Every distinct "sort" array is a distinct query; the catalogue keeps a
// bounded number of them prepared, however many arrive, and an array far
// longer than the query language allows still lists in its order. The
// orders are listed in an empty album, so that no thumbnail is made.
TEST_F(MediaListing, ManySortArraysKeepTheCatalogueBounded) {
  importDatedSet();
  auto empty = library_->createCollection("Empty", platform::CollectionKind::album);
  ASSERT_TRUE(empty.ok());
  const char* keys[] = {"creationDate", "modificationDate", "mediaType", "pixelWidth", "pixelHeight", "duration",
                        "favorite"};
  // One listing before the count, so that the statements any listing needs are already included in
  // the baseline.
  EXPECT_TRUE(medias({{"albumIdentifier", empty->localIdentifier}}).empty());
  const std::size_t first = library_->preparedStatementCountForTesting();
  std::size_t most = first;
  // The bits of i choose which positions take part, and i also shifts the keys and directions. For
  // i = 5, bits 0 and 2 are set: keys[5] ascending, then keys[7 % 7 = 0] ascending, which is
  // duration, then creationDate. Within one i the seven positions map to seven different keys, so
  // no descriptor is dropped as a duplicate, and i starts at 1 so that no array is empty.
  for (int i = 1; i <= 100; ++i) {
    BridgeArray sort;
    for (int k = 0; k < 7; ++k)
      if (i >> k & 1) sort.push_back(BridgeObject{{"key", keys[(k + i) % 7]}, {"ascending", (i / 7 + k) % 2 == 0}});
    EXPECT_TRUE(medias({{"albumIdentifier", empty->localIdentifier}, {"types", "all"}, {"sort", sort}}).empty());
    // Keeps the peak and not the last value, as a count that grew and was trimmed again would
    // otherwise go unnoticed.
    most = std::max(most, library_->preparedStatementCountForTesting());
  }
  // The margin allows for some retained statements, but one kept for each of the 100 orders would
  // exceed it.
  EXPECT_LT(most, first + 30) << "prepared statements kept over 100 distinct orders (" << first << " after one)";

  BridgeArray longSort;
  // Alternates two keys, so after the duplicates are dropped only mediaType and creationDate
  // remain, both ascending. Unlike the loop above, this lists the whole library, so that the
  // resulting order can be seen.
  for (int i = 0; i < 3000; ++i)
    longSort.push_back(BridgeObject{{"key", i % 2 ? "creationDate" : "mediaType"}, {"ascending", true}});
  EXPECT_EQ(identifiers(medias({{"types", "all"}, {"sort", longSort}, {"thumbnailWidth", 16}, {"thumbnailHeight", 16}})),
            (std::vector<std::string>{photos_[0], photos_[1], photos_[2], video_}))
      << "3,000 descriptors: images before videos, then oldest first, as the first two say";
}

TEST_F(MediaListing, AtMostTwentyFiveByDefaultAndAnAlbumsOwn) {
  auto path = testsupport::makeImage(files_.path(), "one.jpg", 32, 24);
  ASSERT_FALSE(path.empty());
  // Two more than the default limit of 25, so that the limited and the unlimited listing give
  // different counts. The copies have identical bytes, and each import still has to count as an
  // asset of its own.
  for (int i = 0; i < 27; ++i) {
    auto copy = files_ / ("copy" + std::to_string(i) + ".jpg");
    std::filesystem::copy_file(path, copy);
    importFile(copy);
  }
  EXPECT_EQ(medias().size(), 25u);
  EXPECT_EQ(medias({{"quantity", 0}}).size(), 27u);

  auto album = library_->createCollection("Pick", platform::CollectionKind::album);
  ASSERT_TRUE(album.ok());
  // The same picture is imported once more, this time into the album; the listing must return that
  // asset alone and none of the 27 others.
  auto inAlbum = importFile(path, album->localIdentifier);
  EXPECT_EQ(identifiers(medias({{"albumIdentifier", album->localIdentifier}})), std::vector<std::string>{inAlbum});
}

TEST_F(MediaListing, AnAssetWithoutAThumbnailIsLeftOut) {
  auto kept = importFile(testsupport::makeImage(files_.path(), "kept.jpg", 40, 30));
  auto lost = testsupport::makeImage(files_.path(), "lost.jpg", 40, 30);
  auto lostIdentifier = importFile(lost);
  // The library's files of the asset go away behind its back: nothing can
  // be rendered for it.
  auto original = library_->originalFileURL(lostIdentifier);
  ASSERT_TRUE(original);
  // The error_code form of remove does not throw, so a file that is already gone does not end the
  // test.
  std::error_code ec;
  std::filesystem::remove(original->path(), ec);
  // A stored rendition could still supply a thumbnail after the original is gone, so those found
  // at these sizes are removed too. Sizes without a rendition are skipped.
  for (auto size : {16, 64, 256, 1024})
    if (auto rendition = library_->renditionFileURL(lostIdentifier, size, size))
      std::filesystem::remove(rendition->path(), ec);
  // The call itself still has to resolve, which medias() checks: one asset that cannot be rendered
  // costs its own entry and not the whole listing.
  EXPECT_EQ(identifiers(medias({{"thumbnailWidth", 300}, {"thumbnailHeight", 300}})), std::vector<std::string>{kept});
}

TEST_F(MediaListing, ListingNeverRejectsOnOddOptions) {
  importFile(testsupport::makeImage(files_.path(), "a.jpg", 20, 20));
  // Each value has the expected type but lies outside the sensible range or names nothing. Only
  // the resolution is checked, not what the listing contains.
  for (BridgeObject options : {BridgeObject{{"thumbnailWidth", -5}, {"thumbnailHeight", 0}},
                               BridgeObject{{"thumbnailQuality", -20}}, BridgeObject{{"thumbnailQuality", 150}},
                               BridgeObject{{"quantity", -1}}, BridgeObject{{"albumIdentifier", ""}}}) {
    auto answer = call("getMedias", options);
    EXPECT_TRUE(answer.resolved) << bridge::BridgeValue(options).isObject() << answer.rejection.message;
  }
}

}  // namespace
