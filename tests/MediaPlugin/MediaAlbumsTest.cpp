// "getAlbums" and "createAlbum" over a real library.
#include <gtest/gtest.h>

#include "MediaPlugin/PluginError.h"
#include "tests/MediaPlugin/MediaFixture.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;
using mediatest::expectRejected;
using mediatest::stringAt;
using platform::CollectionKind;

namespace {

// Runs with both access levels granted, so the album tests reach the library without a prompt.
class MediaAlbums : public mediatest::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    grantAll();
  }
  // Returns a copy of the "albums" array, or an empty one if the answer lacks it, so a failed call
  // shows up as a mismatch in the caller's comparison.
  BridgeArray albums(BridgeObject options = {}) {
    auto answer = call("getAlbums", std::move(options));
    EXPECT_TRUE(answer.resolved) << answer.rejection.message;
    auto* list = answer.data ? answer.data->find("albums") : nullptr;
    return list && list->asArray() ? *list->asArray() : BridgeArray{};
  }
  // "type:name" of each entry ("type:-" without a name).
  static std::vector<std::string> summary(const BridgeArray& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) {
      const auto& album = *entry.asObject();
      // A missing name gives "user:-" and an empty one gives "user:", so the two cases stay
      // distinguishable.
      out.push_back(stringAt(album, "type") + ":" + (album.contains("name") ? stringAt(album, "name") : "-"));
    }
    return out;
  }
};

// Builds three top-level user entries (Trips, Projects, Later), one shared album and one album
// inside the folder, then compares the whole list, order included.
TEST_F(MediaAlbums, SmartThenSharedWhenAskedThenUserCollections) {
  auto trips = library_->createCollection("Trips", CollectionKind::album);
  auto shared = library_->createCollection("Family", CollectionKind::sharedAlbum);
  auto folder = library_->createCollection("Projects", CollectionKind::folder);
  ASSERT_TRUE(trips.ok() && shared.ok() && folder.ok());
  auto inner = library_->createCollection("Inside", CollectionKind::album, folder->localIdentifier);
  ASSERT_TRUE(inner.ok());
  auto later = library_->createCollection("Later", CollectionKind::album);
  ASSERT_TRUE(later.ok());

  // The smart albums are read from the library and not spelled out here, so the test fixes their
  // place and order in the answer but not their titles.
  auto smart = library_->fetchAssetCollections(platform::AssetCollectionType::smartAlbum,
                                               platform::AssetCollectionSubtype::albumRegular);
  std::vector<std::string> expected;
  for (const auto& collection : smart) expected.push_back("smart:" + collection.localizedTitle.value_or("-"));
  std::vector<std::string> withShared = expected;
  withShared.push_back("shared:Family");
  // User entries close both lists, in order of creation; the shared album stands between them and
  // the smart ones.
  for (auto* list : {&expected, &withShared})
    list->insert(list->end(), {"user:Trips", "user:Projects", "user:Later"});

  EXPECT_EQ(summary(albums()), expected) << "no shared albums by default; a folder is a user entry; the album in "
                                            "a folder is not listed";
  EXPECT_EQ(summary(albums({{"loadShared", false}})), expected);
  EXPECT_EQ(summary(albums({{"loadShared", "yes"}})), expected) << "a string is not a boolean";
  EXPECT_EQ(summary(albums({{"loadShared", true}})), withShared);

  auto list = albums();
  auto& first = *list.front().asObject();
  EXPECT_EQ(stringAt(first, "identifier"), smart.front().localIdentifier);
  // The user entries come last as Trips, Projects, Later, so the second from the end is the
  // folder. Comparing the whole object also shows that it carries no further keys.
  auto& folderEntry = *list[list.size() - 2].asObject();
  EXPECT_EQ(folderEntry, (BridgeObject{{"name", "Projects"}, {"identifier", folder->localIdentifier}, {"type", "user"}}));
}

TEST_F(MediaAlbums, CreatedAlbumsAppearAmongTheUserEntries) {
  auto created = call("createAlbum", {{"name", "Holidays"}});
  EXPECT_TRUE(created.resolved) << created.rejection.message;
  // Creation resolves without data: the caller gets no identifier and has to look the album up
  // through "getAlbums".
  EXPECT_FALSE(created.data);
  auto again = call("createAlbum", {{"name", "Holidays"}});
  EXPECT_TRUE(again.resolved) << "a second album of the same title is not refused";
  auto empty = call("createAlbum", {{"name", ""}});
  EXPECT_TRUE(empty.resolved) << "an empty title is passed on: " << empty.rejection.message;

  auto list = summary(albums());
  // Smart albums come first in the list, so its last three entries are the ones created above.
  std::vector<std::string> users(list.end() - 3, list.end());
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0], "user:Holidays");
  EXPECT_EQ(users[1], "user:Holidays");
  // Either form is accepted: the empty title may come back as an empty name or as no name at all.
  EXPECT_TRUE(users[2] == "user:" || users[2] == "user:-") << users[2];
}

TEST_F(MediaAlbums, ARefusedCreationGivesTheLibrarysReason) {
  // The trigger is stored in the catalogue itself, so it still holds after reopening and makes
  // SQLite abort each insert into `collections` with this text.
  reopenAfter("CREATE TRIGGER locked BEFORE INSERT ON collections BEGIN SELECT RAISE(ABORT, 'albums are locked'); END;");
  auto answer = call("createAlbum", {{"name", "Refused"}});
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.rejection.code, std::string(media::filesystemError));
  // rfind with position 0 tests for "starts with". The message is a fixed prefix with the
  // library's own reason after it, and both parts are checked.
  EXPECT_EQ(answer.rejection.message.rfind(media::unableToCreateAlbumPrefix, 0), 0u) << answer.rejection.message;
  EXPECT_NE(answer.rejection.message.find("albums are locked"), std::string::npos) << answer.rejection.message;
}

// The "name" key is left out entirely, not sent as null or as an empty string; comparing the whole
// object proves it. The new album is last because user entries close the list in creation order.
TEST_F(MediaAlbums, AnAlbumWithoutATitleHasNoName) {
  auto untitled = library_->createCollection(std::nullopt, CollectionKind::album);
  ASSERT_TRUE(untitled.ok());
  auto list = albums();
  EXPECT_EQ(list.back(), BridgeValue(BridgeObject{{"identifier", untitled->localIdentifier}, {"type", "user"}}));
}

}  // namespace
