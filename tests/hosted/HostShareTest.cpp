// Share through the real gangway-host over stdio: the sheet appears as a
// "ui" message and the person's answer comes back as "shareSheetResult".
#include <gtest/gtest.h>

#include "bridge/BridgeJson.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;
using testsupport::HostProcess;

namespace {

// The folder is declared before the host and so outlives it. Calls and sheets are handled apart,
// because a share stays unanswered until its sheet has been dismissed.
class HostShare : public ::testing::Test {
 protected:
  // Extra options go between the data folder and the bundle path, which stays the last argument.
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--data-dir", data_.path()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(testsupport::demoBundle());
    host_ = std::make_unique<HostProcess>(arguments);
    ASSERT_EQ(*host_->ready().find("type"), BridgeValue("ready"));
  }
  void TearDown() override {
    if (!host_) return;
    // Input is closed first because that is what ends the host; waiting before it would not
    // return.
    host_->closeInput();
    EXPECT_EQ(host_->wait(), 0);
    EXPECT_TRUE(host_->strayLines().empty());
  }

  // Sends "share" and returns its id without waiting for an answer.
  long long share(BridgeObject options) {
    long long id = nextId_++;
    host_->send(BridgeObject{{"type", "call"}, {"id", id}, {"plugin", "Share"}, {"method", "share"}, {"options", std::move(options)}});
    return id;
  }
  // The splash overlay of the demo bundle also sends "ui" messages, so the kind decides. The type
  // is tested first, and the kind is looked up only in messages that passed that test.
  BridgeObject nextSheet() {
    auto sheet = host_->nextMatching([](const BridgeObject& m) {
      return m.find("type") && *m.find("type") == BridgeValue("ui") && *m.find("kind") == BridgeValue("shareSheet");
    });
    EXPECT_TRUE(sheet) << "no share sheet shown";
    return sheet.value_or(BridgeObject{});
  }
  // Gives an empty string when the id is missing, so a broken sheet shows up as a failed
  // comparison.
  std::string sheetId(const BridgeObject& sheet) {
    auto* id = sheet.find("sheetId");
    return id && id->asString() ? *id->asString() : "";
  }
  BridgeObject answer(long long id) {
    auto message = host_->answerTo(BridgeValue(id));
    EXPECT_TRUE(message) << "no answer to " << id;
    return message.value_or(BridgeObject{});
  }

  testsupport::TempDir data_;
  std::unique_ptr<HostProcess> host_;
  long long nextId_ = 1;
};

// An error with a message and nothing else. Since whole objects are compared, an unexpected "code"
// would fail the test as well.
BridgeObject rejection(const std::string& message) { return BridgeObject{{"message", message}}; }

TEST_F(HostShare, EveryRowOfTheResultsTable) {
  start();
  auto canShare = host_->call("Share", "canShare");
  ASSERT_TRUE(canShare);
  EXPECT_EQ(*canShare->find("data"), BridgeValue(BridgeObject{{"value", true}}));

  // A title alone is nothing to share. The call is rejected without a sheet, so the test can wait
  // for its answer directly.
  auto empty = answer(share({{"title", "only a title"}}));
  EXPECT_EQ(*empty.find("type"), BridgeValue("reject"));
  EXPECT_EQ(*empty.find("error"), BridgeValue(rejection("Must provide at least url, text or files")));

  struct Row {
    BridgeObject result;  // the person's answer, beside sheetId
    std::string type;
    BridgeValue payload;  // data of a resolve, error of a reject
  };
  // A completed share without an activity resolves with an empty string. Without completion an
  // activity makes no difference, and an error text only changes the message to the general "Error
  // sharing item"; the text itself is not passed on.
  const Row rows[] = {
      {{{"completed", true}, {"activityType", "com.example.post"}}, "resolve", BridgeObject{{"activityType", "com.example.post"}}},
      {{{"completed", true}}, "resolve", BridgeObject{{"activityType", ""}}},
      {{{"completed", false}}, "reject", rejection("Share canceled")},
      {{{"completed", false}, {"activityType", "com.example.mail"}}, "reject", rejection("Share canceled")},
      {{{"completed", false}, {"error", "The mail account is not set up"}}, "reject", rejection("Error sharing item")},
  };
  // Each row goes through a whole share and ends with its sheet answered, since a sheet left open
  // would make the next row's share fail.
  for (const Row& row : rows) {
    long long id = share({{"text", "hello"}});
    auto sheet = nextSheet();
    // Copied because the sheetId is known only once the sheet is shown, while the rows are
    // constant.
    BridgeObject result = row.result;
    result.set("sheetId", sheetId(sheet));
    auto done = host_->system("shareSheetResult", result);
    ASSERT_TRUE(done);
    // There are two answers to tell apart: the system message resolves for having reached a sheet,
    // even in the rows where the share itself is rejected.
    EXPECT_EQ(*done->find("type"), BridgeValue("resolve"));
    auto message = answer(id);
    EXPECT_EQ(*message.find("type"), BridgeValue(row.type)) << bridge::toJson(BridgeValue(row.result));
    EXPECT_EQ(*message.find(row.type == "resolve" ? "data" : "error"), row.payload);
  }
}

TEST_F(HostShare, ItemOrderSubjectAndDroppedElements) {
  start();
  // The options are given in another order than the sheet shows them: text comes first, then the
  // url, then the files in their own order.
  long long id = share({{"files", BridgeArray{"file:///tmp/one.txt", "file:///tmp/two.png"}},
                        {"url", "https://example.com/page?q=1"},
                        {"text", "Look"},
                        {"title", "A subject"}});
  auto sheet = nextSheet();
  // The whole message is compared, so a new field has to be added here. Only the sheetId is taken
  // from the sheet itself, as the host chooses it.
  EXPECT_EQ(sheet, (BridgeObject{{"type", "ui"},
                                 {"kind", "shareSheet"},
                                 {"sheetId", sheetId(sheet)},
                                 {"items", BridgeArray{BridgeObject{{"type", "text"}, {"value", "Look"}},
                                                       BridgeObject{{"type", "url"}, {"value", "https://example.com/page?q=1"}},
                                                       BridgeObject{{"type", "url"}, {"value", "file:///tmp/one.txt"}},
                                                       BridgeObject{{"type", "url"}, {"value", "file:///tmp/two.png"}}}},
                                 {"subject", "A subject"},
                                 {"popover", false}}));
  // Dismisses the sheet, or the second share below would be refused as still in progress.
  host_->system("shareSheetResult", {{"sheetId", sheetId(sheet)}, {"completed", false}});
  answer(id);

  // The url, the number, the text with a space and the null are dropped without an error. One good
  // file is left, which is enough for a sheet.
  id = share({{"url", "not a url"}, {"files", BridgeArray{7, "file:///tmp/kept.txt", "bad path", nullptr}}});
  sheet = nextSheet();
  EXPECT_EQ(*sheet.find("items"), BridgeValue(BridgeArray{BridgeObject{{"type", "url"}, {"value", "file:///tmp/kept.txt"}}}));
  // Without a title the field is absent, not empty.
  EXPECT_FALSE(sheet.contains("subject"));
  host_->system("shareSheetResult", {{"sheetId", sheetId(sheet)}, {"completed", true}, {"activityType", "copy"}});
  EXPECT_EQ(*answer(id).find("data"), BridgeValue(BridgeObject{{"activityType", "copy"}}));
}

TEST_F(HostShare, SecondShareWhileOneIsOnScreen) {
  start();
  long long first = share({{"text", "first"}});
  auto sheet = nextSheet();
  // Awaited at once, while the first sheet is still open: the refusal does not wait for anybody to
  // dismiss it.
  auto second = answer(share({{"text", "second"}}));
  EXPECT_EQ(*second.find("type"), BridgeValue("reject"));
  EXPECT_EQ(*second.find("error"), BridgeValue(rejection("Can't share while sharing is in progress")));

  host_->system("shareSheetResult", {{"sheetId", sheetId(sheet)}, {"completed", true}, {"activityType", "copy"}});
  // The refused share did not disturb the first one, which still gets its own result.
  EXPECT_EQ(*answer(first).find("data"), BridgeValue(BridgeObject{{"activityType", "copy"}}));

  long long third = share({{"text", "third"}});  // possible again once dismissed
  auto next = nextSheet();
  // A new sheet has a new id, so a late answer to the old one cannot settle it.
  EXPECT_NE(sheetId(next), sheetId(sheet));
  host_->system("shareSheetResult", {{"sheetId", sheetId(next)}, {"completed", false}});
  EXPECT_EQ(*answer(third).find("error"), BridgeValue(rejection("Share canceled")));
}

TEST_F(HostShare, AnswersThatReachNoSheet) {
  start();
  auto unknown = host_->system("shareSheetResult", {{"sheetId", "sheet-99"}, {"completed", true}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown->find("error"), BridgeValue(rejection("No share sheet \"sheet-99\" is on screen")));
  // No sheet is on screen here either, yet the complaint is about the missing field: the fields
  // are checked before the sheet is looked up.
  auto incomplete = host_->system("shareSheetResult", {{"sheetId", "sheet-1"}});
  EXPECT_EQ(*incomplete->find("error"),
            BridgeValue(rejection("shareSheetResult needs \"sheetId\" (a string) and \"completed\" (a boolean)")));

  long long id = share({{"text", "x"}});
  auto sheet = nextSheet();
  host_->system("shareSheetResult", {{"sheetId", sheetId(sheet)}, {"completed", true}});
  answer(id);
  // The first answer took the sheet off the screen, so repeating it is treated like an id that
  // never existed.
  auto again = host_->system("shareSheetResult", {{"sheetId", sheetId(sheet)}, {"completed", true}});
  EXPECT_EQ(*again->find("error"), BridgeValue(rejection("No share sheet \"" + sheetId(sheet) + "\" is on screen")));
}

TEST_F(HostShare, PopoverOnATablet) {
  // The default device gives "popover": false, as the item order test expects; only this option
  // differs here.
  start({"--device", "tablet"});
  long long id = share({{"url", "https://example.com/"}});
  auto sheet = nextSheet();
  EXPECT_EQ(*sheet.find("popover"), BridgeValue(true));
  host_->system("shareSheetResult", {{"sheetId", sheetId(sheet)}, {"completed", true}, {"activityType", "airdrop"}});
  EXPECT_EQ(*answer(id).find("data"), BridgeValue(BridgeObject{{"activityType", "airdrop"}}));
}

}  // namespace
