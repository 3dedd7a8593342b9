/*
 * Drives the chunked reader of the library through a recording subscriber and checks what arrives:
 * chunk boundaries, demand, text decoding, cancellation and the release of file descriptors. A
 * test writes a file into the sandbox, gets a publisher for it from the manager and attaches a
 * recorder; the recorder's request makes the publisher deliver its chunks and then a completion.
 * Delivery happens inside that request call, so the tests look at the recorded values right
 * afterwards, without waiting. The recorder and its subscription hold each other, so the fixture
 * has to part them at the end of a test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "SandboxFixture.h"
#include "TAVFilesystemLib/TAVFILEChunkPublisher.h"

namespace fs = std::filesystem;
using platform::Demand;
using platform::URL;

namespace {

// Counts the process's open descriptors through Linux's /proc. The directory iterator itself holds
// one while it counts, so a result means something only when compared with another result of this
// function.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Records everything a subscription sends; asks for `onAttach` when attached
// (nothing at all when nullopt) and may cancel after a number of values.
class Recorder : public TAVFILEChunkSubscriber {
 public:
  // An empty optional and Demand::none() differ: with the first, request is not called at all on
  // attaching, with the second it is called with no demand.
  explicit Recorder(std::optional<Demand> onAttach = Demand::unlimited()) : onAttach_(onAttach) {}

  void receive(std::shared_ptr<platform::Subscription> s) override {
    // Stored before the request, because the request delivers values at once and receiving one may
    // already call cancel on this subscription.
    subscription = s;
    if (onAttach_) s->request(*onAttach_);
  }
  // Text is recorded with its encoding, bytes without, so encodings stays empty for byte reads. A
  // value that is not text must hold a byte buffer, as that pointer is dereferenced unchecked.
  Demand receive(TAVFILEEncodingValueMapper value) override {
    if (const auto* text = value.stringCase()) {
      chunks.push_back(text->value);
      encodings.push_back(text->encoding);
    } else {
      const auto& data = value.byteBufferCase()->value;
      chunks.emplace_back(data.begin(), data.end());
    }
    // Cancels from within the delivery of a value, the moment at which a publisher still has a
    // loop running over the file.
    if (cancelAfter && chunks.size() == *cancelAfter) subscription->cancel();
    return Demand::none();
  }
  // Adds one entry to both lists for each completion, so the same index in failures and
  // completions describes the same event; a normal end leaves nullopt in failures.
  void receive(platform::Completion<TAVFILEFailure> completion) override {
    completions.push_back(completion.isFinished() ? "finished" : completion.error()->localizedDescription());
    failures.push_back(completion.error() ? std::optional<TAVFILEFailure>(*completion.error()) : std::nullopt);
  }

  std::shared_ptr<platform::Subscription> subscription;
  std::vector<std::string> chunks;
  std::vector<TAVFILEStringEncoding> encodings;
  std::vector<std::string> completions;
  std::vector<std::optional<TAVFILEFailure>> failures;
  // Compared after the chunk has been added, so 1 cancels on the first chunk and 0 would not
  // cancel at all.
  std::optional<std::size_t> cancelAfter;

 private:
  std::optional<Demand> onAttach_;
};

// Adds recorders that are untied at the end of the test and a shortcut from a file name to its
// publisher.
class TAVFILEChunkPublisherTest : public SandboxFixture {
 protected:
  // A recorder keeps its subscription, which keeps the recorder: the cycle is
  // broken when the test ends.
  std::shared_ptr<Recorder> recorder(std::optional<Demand> onAttach = Demand::unlimited()) {
    recorders_.push_back(std::make_shared<Recorder>(onAttach));
    return recorders_.back();
  }
  void TearDown() override {
    for (auto& r : recorders_) r->subscription.reset();
  }
  std::vector<std::shared_ptr<Recorder>> recorders_;

  // Uses EXPECT because a gtest ASSERT cannot leave a function that returns a value; after a
  // failure it returns null. The default length of -1 reads to the end of the file.
  std::shared_ptr<TAVFILEChunkPublisher> publisher(const std::string& name, std::int64_t chunkSize,
                                                   std::int64_t offset = 0, std::int64_t length = -1,
                                                   TAVFILEEncoding encoding = TAVFILEEncoding::byteBuffer()) {
    auto made = manager.readFileInChunks(doc(name), encoding, chunkSize, offset, length);
    EXPECT_TRUE(made.ok()) << name;
    return made.ok() ? *made : nullptr;
  }
};

TEST_F(TAVFILEChunkPublisherTest, ChunkBoundaries) {
  write("empty", "");
  write("eight", "01234567");
  write("twenty", "0123456789abcdefghij");
  struct Row {
    const char* why;
    std::string file;
    std::int64_t chunkSize, offset, length;
    std::vector<std::string> expected;
  };
  // A length of 0 or below means up to the end, and a range past the end is simply shorter. With
  // chunk size 4 and length 10 the chunks hold 4, 4 and 2 bytes. Chunk sizes of 0 and below finish
  // normally without a value, so they must not loop forever on empty reads.
  const Row rows[] = {
      {"empty file", "empty", 4, 0, 0, {}},
      {"offset at the end", "eight", 4, 8, 0, {}},
      {"offset past the end", "eight", 4, 100, 0, {}},
      {"exactly two chunks", "eight", 4, 0, 0, {"0123", "4567"}},
      {"length ends inside a chunk", "twenty", 4, 0, 10, {"0123", "4567", "89"}},
      {"length beyond the end", "twenty", 4, 15, 100, {"fghi", "j"}},
      {"chunks start at the offset", "twenty", 8, 3, -1, {"3456789a", "bcdefghi", "j"}},
      {"negative offset is the start", "eight", 5, -2, 0, {"01234", "567"}},
      {"zero chunk size", "eight", 0, 0, 0, {}},
      {"negative chunk size", "eight", -3, 0, 0, {}},
      {"zero chunk size with a length", "eight", 0, 0, 4, {}},
      {"one chunk larger than the file", "eight", 1 << 30, 0, 0, {"01234567"}},
  };
  for (const auto& row : rows) {
    auto seen = recorder();
    // A new publisher and recorder for each row keep the recorded values of one row out of the
    // next.
    publisher(row.file, row.chunkSize, row.offset, row.length)->receive(seen);
    EXPECT_EQ(seen->chunks, row.expected) << row.why;
    EXPECT_EQ(seen->completions, std::vector<std::string>{"finished"}) << row.why;
  }
}

TEST_F(TAVFILEChunkPublisherTest, DemandNoneWaitsAndAnyPositiveDemandDeliversEverything) {
  write("f", "abcdefgh");
  auto waiting = recorder(Demand::none());
  auto published = publisher("f", 3, 2);
  published->receive(waiting);
  EXPECT_TRUE(waiting->chunks.empty());
  EXPECT_TRUE(waiting->completions.empty());
  // Demand is only a start signal here: a demand for one value brings both chunks and the
  // completion. Reading starts at offset 2, hence "cde" first.
  waiting->subscription->request(Demand::max(1));
  EXPECT_EQ(waiting->chunks, (std::vector<std::string>{"cde", "fgh"}));
  EXPECT_EQ(waiting->completions, std::vector<std::string>{"finished"});

  // After the completion every request fails, and keeps failing.
  waiting->subscription->request(Demand::unlimited());
  // Even a request without demand is answered with a failure once the subscription has completed.
  waiting->subscription->request(Demand::none());
  EXPECT_EQ(waiting->completions, (std::vector<std::string>{"finished", "Can't read file.", "Can't read file."}));
  // Index 0 belongs to the normal end, whose entry is nullopt, so the first failure is at index 1.
  EXPECT_EQ(waiting->failures[1], TAVFILEFailure(TAVFILEChunkPublisherError::notAbleToReadFile()));
  EXPECT_EQ(waiting->chunks.size(), 2u);

  // Each attachment reads on its own.
  auto second = recorder(Demand::max(1));
  // The first subscription has already read to the end; the second one still begins at offset 2,
  // so the read position belongs to the subscription and not to the publisher.
  published->receive(second);
  EXPECT_EQ(second->chunks, (std::vector<std::string>{"cde", "fgh"}));
}

TEST_F(TAVFILEChunkPublisherTest, AFileGoneBeforeAttachingFailsEveryRequest) {
  write("f", "abc");
  auto published = publisher("f", 2);
  // The publisher exists but has not opened the file yet. Had it done so, Linux would still let it
  // read the unlinked file and no failure would come.
  fs::remove(documents + "/f");
  auto seen = recorder();
  published->receive(seen);
  // The recorder already made one request when it was attached, so this is the second one and two
  // failures are expected.
  seen->subscription->request(Demand::unlimited());
  EXPECT_TRUE(seen->chunks.empty());
  EXPECT_EQ(seen->completions, (std::vector<std::string>{"Can't read file.", "Can't read file."}));

  // For a file that is already gone, the manager refuses to make a publisher and names the path,
  // instead of leaving the error to the subscription.
  auto missing = manager.readFileInChunks(doc("f"), TAVFILEEncoding::byteBuffer(), 2);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), TAVFILEFailure(TAVFILEFileManagerError::fileNotFound(documents + "/f")));
}

TEST_F(TAVFILEChunkPublisherTest, TextChunks) {
  // A boundary inside a character: the chunk ends before it, the next one
  // carries it whole.
  write("ab", "a\xC3\xA9");  // one-byte then two-byte character
  // The first two bytes are 61 C3. C3 only begins a character, so it is held back and joined with
  // A9 from the next read.
  auto cut = recorder();
  publisher("ab", 2, 0, 0, TAVFILEEncoding::string(TAVFILEStringEncoding::utf8))->receive(cut);
  EXPECT_EQ(cut->chunks, (std::vector<std::string>{"a", "\xC3\xA9"}));
  EXPECT_EQ(cut->completions, std::vector<std::string>{"finished"});

  write("letters", "abcdefghij");
  auto five = recorder();
  publisher("letters", 5, 0, 0, TAVFILEEncoding::string(TAVFILEStringEncoding::utf8))->receive(five);
  EXPECT_EQ(five->chunks, (std::vector<std::string>{"abcde", "fghij"}));
  EXPECT_EQ(five->encodings, (std::vector<TAVFILEStringEncoding>{TAVFILEStringEncoding::utf8, TAVFILEStringEncoding::utf8}));

  // A file written in UTF-16 reads back piece by piece, whatever the size.
  ASSERT_TRUE(manager.saveFile(doc("u16"), TAVFILEEncodingValueMapper::string(TAVFILEStringEncoding::utf16, "h\xC3\xA9llo!"), false).ok());
  // The file is FF FE followed by six two-byte units. The first four bytes are the byte order mark
  // and "h", so the first chunk has one character and the mark does not show up as text.
  auto wide = recorder();
  publisher("u16", 4, 0, 0, TAVFILEEncoding::string(TAVFILEStringEncoding::utf16))->receive(wide);
  EXPECT_EQ(wide->chunks, (std::vector<std::string>{"h", "\xC3\xA9l", "lo", "!"}));
  // Three-byte reads split units: FF FE 68 gives no complete character and so no chunk, then 68 00
  // E9 00 gives "hé". A chunk can therefore hold more bytes than the chunk size, by what was
  // carried over.
  auto odd = recorder();
  publisher("u16", 3, 0, 0, TAVFILEEncoding::string(TAVFILEStringEncoding::utf16))->receive(odd);
  EXPECT_EQ(odd->chunks, (std::vector<std::string>{"h\xC3\xA9", "l", "lo", "!"}));
  EXPECT_EQ(odd->completions, std::vector<std::string>{"finished"});

  // Bytes invalid in themselves, and a character the file cuts off, still fail.
  const std::pair<std::string, const char*> invalid[] = {
      {"ab\xFF" "cd", "a byte no UTF-8 character starts with"},
      {"ab\xC3", "a character cut off by the end of the file"},
      {"ab\x80" "cd", "a continuation byte without a lead"},
  };
  // The first read, "ab", is valid and is delivered before the failure. In the second row C3 is
  // held back as a possible beginning and fails only when the file ends without the rest.
  for (const auto& [content, reason] : invalid) {
    write("bad", content);
    auto bad = recorder();
    publisher("bad", 2, 0, 0, TAVFILEEncoding::string(TAVFILEStringEncoding::utf8))->receive(bad);
    EXPECT_EQ(bad->chunks, std::vector<std::string>{"ab"}) << reason;
    EXPECT_EQ(bad->completions, std::vector<std::string>{"Can't encode data using encoding .utf8."}) << reason;
  }
}

// Text of one-, two-, three- and four-byte characters read with every chunk
// size around the boundaries: the chunks joined give the text exactly.
TEST_F(TAVFILEChunkPublisherTest, TextChunksOfEverySizeReconstructTheText) {
  std::string text;
  const char* pieces[] = {"a", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80", "z", "\xC3\xBC", "\xE5\xAD\x97"};
  while (text.size() < 10000) text += pieces[text.size() % 7];
  ASSERT_TRUE(manager.saveFile(doc("mixed8"), TAVFILEEncodingValueMapper::string(TAVFILEStringEncoding::utf8, text), false).ok());
  ASSERT_TRUE(manager.saveFile(doc("mixed16"), TAVFILEEncodingValueMapper::string(TAVFILEStringEncoding::utf16, text), false).ok());
  // Sizes 1 to 9 fall inside characters and around their ends, the larger ones come close to round
  // numbers and to the text's length, and 20000 takes either file in one read.
  std::vector<std::int64_t> sizes;
  for (std::int64_t size = 1; size <= 9; ++size) sizes.push_back(size);
  for (std::int64_t size : {999, 1000, 1001, 1002, 1003, 4095, 4096, 4097, 9999, 10000, 20000}) sizes.push_back(size);
  for (auto [name, encoding] : {std::pair{"mixed8", TAVFILEStringEncoding::utf8}, std::pair{"mixed16", TAVFILEStringEncoding::utf16}}) {
    for (std::int64_t size : sizes) {
      auto seen = recorder();
      publisher(name, size, 0, 0, TAVFILEEncoding::string(encoding))->receive(seen);
      ASSERT_EQ(seen->completions, std::vector<std::string>{"finished"}) << name << " chunk " << size;
      std::string joined;
      for (const auto& chunk : seen->chunks) {
        // With chunk size 1 many reads complete no character; they must pass without a value
        // instead of sending an empty string.
        EXPECT_FALSE(chunk.empty()) << name << " chunk " << size;
        joined += chunk;
      }
      EXPECT_EQ(joined, text) << name << " chunk " << size;
    }
  }
}

TEST_F(TAVFILEChunkPublisherTest, CancellingStopsReadingAndClosesTheFile) {
  write("f", "abcdefgh");
  // Counted after the file is written and before a publisher exists, so a later difference comes
  // from the subscription.
  std::size_t before = openDescriptors();
  auto stopper = recorder();
  stopper->cancelAfter = 1;
  publisher("f", 2)->receive(stopper);
  EXPECT_EQ(stopper->chunks, std::vector<std::string>{"ab"});
  EXPECT_TRUE(stopper->completions.empty());
  EXPECT_EQ(openDescriptors(), before);  // closed, though the subscription is still held
  // After a cancellation a request is silently ignored, unlike after a completion, where it is
  // answered with a failure.
  stopper->subscription->request(Demand::unlimited());
  EXPECT_EQ(stopper->chunks.size(), 1u);
  EXPECT_TRUE(stopper->completions.empty());

  // A subscription that is let go closes its file too.
  auto idle = recorder(std::nullopt);
  publisher("f", 2)->receive(idle);
  // Attaching alone opens the file, before anything is requested, so a subscriber that stays idle
  // holds a descriptor.
  EXPECT_EQ(openDescriptors(), before + 1);
  // The recorder holds the last reference, so this destroys the subscription, and with it the
  // descriptor goes.
  idle->subscription.reset();
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(TAVFILEChunkPublisherTest, SinkTokens) {
  write("f", "abcdefg");
  std::vector<std::string> chunks;
  std::vector<std::string> completions;
  std::set<platform::AnyCancellable> cancellables;
  auto published = publisher("f", 3);
  // The sink makes the request by itself, so the values have arrived by the time the token is in
  // the set. Seven bytes in chunks of 3 give 3, 3 and 1.
  cancellables.insert(platform::sink<TAVFILEEncodingValueMapper, TAVFILEFailure>(
      *published,
      [&](platform::Completion<TAVFILEFailure> c) {
        completions.push_back(c.isFinished() ? "finished" : c.error()->localizedDescription());
      },
      [&](TAVFILEEncodingValueMapper v) {
        const auto& data = v.byteBufferCase()->value;
        chunks.emplace_back(data.begin(), data.end());
      }));
  EXPECT_EQ(chunks, (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(completions, std::vector<std::string>{"finished"});
}

}  // namespace
