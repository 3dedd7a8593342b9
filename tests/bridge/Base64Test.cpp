#include "bridge/Base64.h"
#include "bridge/Base64Encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using bridge::Base64;

namespace {

std::string text(const std::optional<Base64::Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A slow, bit-at-a-time encoder to check the table-driven one against.
std::string referenceEncode(const std::string& in) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : in) {
    buffer = buffer << 8 | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(digits[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(digits[(buffer << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::string randomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A text of `n` characters for round `round`: random bytes on odd rounds,
// otherwise characters of an alphabet rich in near misses of Base64 and of
// data URLs.
std::string arbitraryInput(std::mt19937& rng, int round, std::size_t n) {
  if (round % 2) return randomBytes(rng, n);
  static const std::string alphabetAndFriends = "ABCXYZabcxyz0189+/=-_ %\n:,;data";
  std::string in;
  for (std::size_t i = 0; i < n; ++i) in.push_back(alphabetAndFriends[rng() % alphabetAndFriends.size()]);
  return in;
}

}  // namespace

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\xfd\x00\x01", 5), "//79AAE="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64::encode(c.in), c.out) << c.in;
    EXPECT_EQ(text(Base64::decode(c.out)), c.in) << c.out;
  }
}

TEST(Base64, MatchesTheReferenceAndRoundTripsAtEveryLengthAndAlignment) {
  std::mt19937 rng(42);
  std::string pool = randomBytes(rng, 400);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n = 0; n < 300; ++n) {
      std::string in = pool.substr(offset, n);
      std::string encoded = Base64::encode(in);
      ASSERT_EQ(encoded, referenceEncode(in)) << "length " << n;
      ASSERT_EQ(text(Base64::decode(encoded)), in) << "length " << n;
      // Unpadded form decodes to the same bytes.
      std::string unpadded = encoded.substr(0, encoded.find('='));
      ASSERT_EQ(text(Base64::decode(unpadded)), in) << "unpadded length " << n;
    }
  }
}

// Large buffers take the large-page path of the allocation.
TEST(Base64, LargeBuffersRoundTrip) {
  std::mt19937 rng(3);
  std::string in = randomBytes(rng, (9u << 20) + 2);
  std::string encoded = Base64::encode(in);
  ASSERT_EQ(encoded, referenceEncode(in));
  ASSERT_EQ(text(Base64::decode(encoded)), in);
}

TEST(Base64, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "prefix:";
  Base64::append(out, "foobar", 6);
  EXPECT_EQ(out, "prefix:Zm9vYmFy");
}

namespace {

// Texts the decoder refuses, each with the reason; the in-place decoder is
// checked against the same table.
struct RefusedText {
  std::string in;
  const char* reason;
};

const std::vector<RefusedText>& refusedTexts() {
  static const std::vector<RefusedText> cases = {
      {"Z", "a single character"},
      {"Zm9vY", "five characters: a group of one"},
      {"Zm9v\n", "line break"},
      {"Zm 9v", "blank inside"},
      {" Zm9v", "leading blank"},
      {"Zm9v-_8=", "URL-safe alphabet"},
      {"Zg=a", "character after padding"},
      {"Z===", "three padding characters"},
      {"====", "padding only"},
      {"Zm9=Zm9v", "padding in the middle"},
      {"Zg=", "padding that does not complete the group"},
      {"%%%%", "percent signs"},
      {std::string("Zm\0v", 4), "NUL byte"},
      {"Zm9v\xc3\xa9", "non-ASCII"},
      {"data:text/plain;base64,Zm9v", "a data URL is not plain Base64"},
      {std::string(64, 'A') + "*" + std::string(63, 'A'), "bad character deep in the fast path"},
      {"Zm9v\t", "trailing tab"},
  };
  return cases;
}

}  // namespace

TEST(Base64, RefusesTextThatIsNotBase64) {
  for (const auto& c : refusedTexts()) EXPECT_EQ(Base64::decode(c.in), std::nullopt) << c.reason;
}

// Every byte value at every place of a text long enough for the widest
// step, as one character of its own: each is decoded, or refused, exactly
// as the one-group-at-a-time rule says; decoded text matches the reference
// at every length around the step boundaries.
TEST(Base64, EveryByteAtEveryPlaceOfTheWideStepIsDecodedOrRefusedByTheRule) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(7);
  std::string bytes = randomBytes(rng, 96);
  const std::string valid = Base64::encode(bytes);  // 128 characters, no padding
  for (std::size_t at : {std::size_t(0), std::size_t(5), std::size_t(31), std::size_t(32), std::size_t(63),
                         std::size_t(77), std::size_t(95)}) {
    for (int value = 0; value < 256; ++value) {
      std::string changed = valid;
      changed[at] = static_cast<char>(value);
      auto decoded = Base64::decode(changed);
      bool inAlphabet = alphabet.find(static_cast<char>(value)) != std::string::npos;
      ASSERT_EQ(decoded.has_value(), inAlphabet) << "byte " << value << " at " << at;
      if (inAlphabet) {
        ASSERT_EQ(Base64::encode(decoded->data(), decoded->size()), changed) << "byte " << value << " at " << at;
      }
    }
  }
  for (std::size_t n = 0; n <= 96; ++n) {
    std::string in = bytes.substr(0, n);
    std::string encoded = referenceEncode(in);
    ASSERT_EQ(text(Base64::decode(encoded)), in) << "length " << n;
    if (!encoded.empty() && encoded.back() == '=') {
      // Padding where a wide step would otherwise read it as a character.
      ASSERT_EQ(Base64::decode(encoded + "AAAA"), std::nullopt) << "padding in the middle, length " << n;
    }
  }
}

TEST(Base64, DecodesDataURLsWithBase64Payload) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
    const char* reason;
  } cases[] = {
      {"Zm9vYmFy", "foobar", "plain text still decodes"},
      {"data:text/plain;base64,Zm9vYmFy", "foobar", "typed data URL"},
      {"DATA:;BASE64,Zm9v", "foo", "scheme and marker in any case"},
      {"data:;base64,", "", "empty payload"},
      {"data:image/png;name=a.png;base64,Zm8=", "fo", "extra parameters"},
      {"data:text/plain;base64,Zm8%3D", "fo", "percent-escaped padding"},
      {"data:text/plain,foo", std::nullopt, "payload not Base64"},
      {"data:text/plain;base64", std::nullopt, "no comma"},
      {"data:text/plain;base64,Zm8%3", std::nullopt, "truncated escape"},
      {"data:text/plain;base64,Zm8%zz", std::nullopt, "malformed escape"},
      {"data:text/plain;base64,Zm 8=", std::nullopt, "blank in payload"},
      {"data:base64x,Zm9v", std::nullopt, "marker not at the end of the header"},
      {"%%%%", std::nullopt, "percent signs"},
  };
  for (const auto& c : cases) {
    auto decoded = Base64::decodeTextOrDataURL(c.in);
    if (c.out)
      EXPECT_EQ(text(decoded), *c.out) << c.reason;
    else
      EXPECT_EQ(decoded, std::nullopt) << c.reason;
  }
}

// Random and mutated inputs: decoding never reads outside its input (ASan)
// and whatever it accepts is canonical Base64 of what it returns, up to
// padding and unused trailing bits.
TEST(Base64, DecodesArbitraryInputSafely) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::size_t n = rng() % 40;
    std::string in = arbitraryInput(rng, round, n);
    auto decoded = Base64::decodeTextOrDataURL(in);
    auto plain = Base64::decode(in);
    if (plain) {
      std::string again = Base64::encode(plain->data(), plain->size());
      std::string stripped = in.substr(0, in.find('='));
      ASSERT_EQ(again.substr(0, stripped.size() - (stripped.size() % 4 ? 1 : 0)),
                stripped.substr(0, stripped.size() - (stripped.size() % 4 ? 1 : 0)))
          << in;
    }
  }
}

namespace {

// Pieces of every small size, in a pattern that starts groups of three at
// every position, give the text of the whole.
TEST(Base64EncoderTest, PiecesGiveTheTextOfTheWhole) {
  std::mt19937 rng(7);
  std::string bytes(1000, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  for (std::size_t total : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{100}, bytes.size()}) {
    for (std::size_t pattern : {1, 2, 4, 5, 7, 31, 64}) {
      bridge::Base64Encoder encoder;
      encoder.reserve(total / 2);  // a hint that is too small still works
      std::size_t at = 0, step = 0;
      while (at < total) {
        std::size_t size = std::min(total - at, (step++ % pattern) + 1);
        encoder.add(bytes.data() + at, size);
        encoder.add(bytes.data() + at + size, 0);
        at += size;
      }
      EXPECT_EQ(std::move(encoder).finish(), Base64::encode(bytes.data(), total)) << total << " by " << pattern;
    }
  }
}

}  // namespace

namespace {

// The in-place decoders' answer in the copying decoders' form: the bytes
// left in the text, or nullopt when refused.
// The forms that take characters in memory of the caller's (a block of
// exactly their size here, so that a read past them is seen) must agree.
std::optional<Base64::Bytes> inPlace(std::string text, bool dataURL = false) {
  std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  auto count = dataURL ? Base64::decodeTextOrDataURLInPlace(block.get(), text.size())
                       : Base64::decodeInPlace(block.get(), text.size());
  bool decoded = dataURL ? Base64::decodeTextOrDataURLInPlace(text) : Base64::decodeInPlace(text);
  EXPECT_EQ(count.has_value(), decoded) << "the span form decided otherwise";
  if (!decoded) return std::nullopt;
  if (count) {
    EXPECT_EQ(std::string_view(block.get(), *count), text) << "the span form decoded otherwise";
  }
  return Base64::Bytes(text.begin(), text.end());
}

}  // namespace

// A table of the edge cases: each is decoded, or refused, in place exactly
// as the copying decoder does it.
TEST(Base64InPlace, AgreesWithTheCopyingDecoderOnEdgeCases) {
  struct Case {
    std::string in;
    const char* reason;
  } cases[] = {
      {"", "empty text: zero bytes"},
      {"Zg==", "one byte, padded"},
      {"Zg", "one byte, unpadded"},
      {"Zm8=", "two bytes, padded"},
      {"Zm8", "two bytes, unpadded"},
      {"Zm9v", "three bytes"},
      {"Zm9vYmFy", "six bytes"},
      {std::string(127, 'A') + "=", "padding after a wide step"},
  };
  auto agree = [](const std::string& in, const char* reason) {
    EXPECT_EQ(inPlace(in), Base64::decode(in)) << reason;
    EXPECT_EQ(inPlace(in, true), Base64::decodeTextOrDataURL(in)) << reason;
  };
  for (const auto& c : cases) agree(c.in, c.reason);
  for (const auto& c : refusedTexts()) agree(c.in, c.reason);
}

TEST(Base64InPlace, DecodesDataURLsAsTheCopyingDecoderDoes) {
  struct Case {
    std::string in;
    const char* reason;
  } cases[] = {
      {"data:text/plain;base64,Zm9vYmFy", "typed data URL"},
      {"DATA:;BASE64,Zm9v", "scheme and marker in any case"},
      {"data:;base64,", "empty payload"},
      {"data:image/png;name=a.png;base64,Zm8=", "extra parameters"},
      {"data:text/plain;base64,Zm8%3D", "percent-escaped padding"},
      {"data:;base64," + Base64::encode(std::string(300, '\xfe')), "payload long enough for the wide step"},
      {"data:text/plain,foo", "payload not Base64"},
      {"data:text/plain;base64", "no comma"},
      {"data:text/plain;base64,Zm8%3", "truncated escape"},
      {"data:text/plain;base64,Zm8%zz", "malformed escape"},
      {"data:text/plain;base64,Zm 8=", "blank in payload"},
      {"data:base64x,Zm9v", "marker not at the end of the header"},
  };
  for (const auto& c : cases) EXPECT_EQ(inPlace(c.in, true), Base64::decodeTextOrDataURL(c.in)) << c.reason;
}

// Every length (so every length mod 4 and every end of the wide and four-
// group steps), padded and unpadded, and then one character changed to
// every byte value at places across the steps: decoding inside the text's
// own storage gives exactly what decoding into a fresh buffer gives,
// acceptance and refusal included.
TEST(Base64InPlace, MatchesTheCopyingDecoderAtEveryLengthAndEveryByte) {
  std::mt19937 rng(11);
  for (std::size_t n = 0; n <= 200; ++n) {
    std::string bytes = randomBytes(rng, n);
    std::string padded = Base64::encode(bytes);
    std::string unpadded = padded.substr(0, padded.find('='));
    ASSERT_EQ(text(inPlace(padded)), bytes) << "padded, length " << n;
    ASSERT_EQ(text(inPlace(unpadded)), bytes) << "unpadded, length " << n;
    ASSERT_EQ(inPlace(padded + "="), Base64::decode(padded + "=")) << "one character more, length " << n;
    ASSERT_EQ(inPlace("data:;base64," + unpadded, true), Base64::decodeTextOrDataURL("data:;base64," + unpadded))
        << "data URL, length " << n;
  }
  const std::string valid = Base64::encode(randomBytes(rng, 120));  // 160 characters
  for (std::size_t at : {std::size_t(0), std::size_t(3), std::size_t(31), std::size_t(32), std::size_t(47),
                         std::size_t(100), std::size_t(157), std::size_t(159)}) {
    for (int value = 0; value < 256; ++value) {
      std::string changed = valid;
      changed[at] = static_cast<char>(value);
      ASSERT_EQ(inPlace(changed), Base64::decode(changed)) << "byte " << value << " at " << at;
    }
  }
}

// Random texts from an alphabet rich in near misses: both decoders accept
// the same texts and give the same bytes.
TEST(Base64InPlace, MatchesTheCopyingDecoderOnArbitraryInput) {
  std::mt19937 rng(13);
  for (int round = 0; round < 20000; ++round) {
    std::size_t n = rng() % 80;
    std::string in = arbitraryInput(rng, round, n);
    ASSERT_EQ(inPlace(in), Base64::decode(in)) << in;
    ASSERT_EQ(inPlace(in, true), Base64::decodeTextOrDataURL(in)) << in;
  }
}

// The bytes stay where the text was: no new buffer holds them.
TEST(Base64InPlace, KeepsTheTextsOwnStorage) {
  std::string text = Base64::encode(std::string(4096, 'x'));
  const char* storage = text.data();
  ASSERT_TRUE(Base64::decodeInPlace(text));
  EXPECT_EQ(text.data(), storage);
  EXPECT_EQ(text, std::string(4096, 'x'));
  std::string url = "data:;base64," + Base64::encode(std::string(4096, 'y'));
  storage = url.data();
  ASSERT_TRUE(Base64::decodeTextOrDataURLInPlace(url));
  EXPECT_EQ(url.data(), storage);
  EXPECT_EQ(url, std::string(4096, 'y'));
}
