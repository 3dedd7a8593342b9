// ImageDownloader against a real HTTP server on 127.0.0.1: what ends with
// bytes and what ends without them.
#include "platform/ImageDownloader.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/support/HttpServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/TempDir.h"

using platform::ImageDownloader;
using platform::ImageDownloaderOptions;
using platform::URL;
using testsupport::HttpReply;

namespace {

struct Outcome {
  std::shared_ptr<platform::Image> image;
  std::optional<platform::Data> data;
  std::optional<platform::PlatformError> error;
  bool finished = false;
  int calls = 0;
};

// Returns once the downloader's queue has run everything queued so far: a
// download without a URL ends on the queue every completion runs on, so
// when its completion has run, a second run of an earlier one would have.
void drainDownloader() {
  std::promise<void> drained;
  auto future = drained.get_future();
  ImageDownloader::shared().downloadImage(
      std::nullopt, ImageDownloaderOptions::none,
      [drained = std::move(drained)](std::shared_ptr<platform::Image>, std::optional<platform::Data>,
                                     std::optional<platform::PlatformError>, bool) mutable { drained.set_value(); });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// The outcome once the downloader has gone idle, with the number of times
// the completion ran.
Outcome download(const std::optional<URL>& url) {
  auto outcome = std::make_shared<Outcome>();
  std::promise<void> done;
  auto future = done.get_future();
  ImageDownloader::shared().downloadImage(
      url, ImageDownloaderOptions::ignoreCachedResponse,
      [outcome, done = std::move(done)](std::shared_ptr<platform::Image> image, std::optional<platform::Data> data,
                                        std::optional<platform::PlatformError> error, bool finished) mutable {
        if (++outcome->calls > 1) return;
        outcome->image = std::move(image);
        outcome->data = std::move(data);
        outcome->error = std::move(error);
        outcome->finished = finished;
        done.set_value();
      });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  drainDownloader();
  return *outcome;
}

class ImageDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = testsupport::makeImage(files_.path(), "small.png", 3, 2);
    ASSERT_FALSE(path.empty()) << "vips could not make a PNG";
    png_ = testsupport::readFile(path);
  }
  testsupport::TempDir files_;
  testsupport::HttpServer server_;
  std::string png_;
};

TEST_F(ImageDownloaderTest, AnImageArrivesWithItsBytesAndDecoded) {
  server_.route("/small.png", HttpReply::text(200, png_).header("Content-Type", "image/png"));
  auto outcome = download(URL::parse(server_.url("/small.png")));
  ASSERT_TRUE(outcome.data);
  EXPECT_EQ(std::string(outcome.data->begin(), outcome.data->end()), png_);
  ASSERT_TRUE(outcome.image);
  EXPECT_EQ(outcome.image->size(), (platform::Size{3, 2}));
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.calls, 1);
}

TEST_F(ImageDownloaderTest, EveryFailureEndsWithoutBytes) {
  server_.route("/missing.png", HttpReply::text(404, png_));  // an image body does not save a 404
  server_.route("/error.png", HttpReply::text(500, "oops"));
  server_.route("/page.png", HttpReply::text(200, "<html>not an image</html>").header("Content-Type", "image/png"));
  server_.route("/empty.png", HttpReply::text(200, ""));
  server_.route("/cut.png", [this](const testsupport::HttpRequestRecord&) {
    HttpReply reply = HttpReply::text(200, png_);
    reply.cutAfter = 10;
    return reply;
  });
  testsupport::HttpServer closed;
  std::string refused = closed.url("/x.png");
  closed.stop();

  struct Row {
    std::optional<URL> url;
    const char* reason;
  };
  const Row rows[] = {
      {URL::parse(server_.url("/missing.png")), "status 404"},
      {URL::parse(server_.url("/error.png")), "status 500"},
      {URL::parse(server_.url("/page.png")), "a body that is not an image"},
      {URL::parse(server_.url("/empty.png")), "an empty body"},
      {URL::parse(server_.url("/cut.png")), "a body cut short"},
      {URL::parse(refused), "connection refused"},
      {std::nullopt, "no URL"},
      {URL::fileURL(files_ / "small.png"), "a file URL is never read"},
      {URL::parse("data:image/png;base64,AAAA"), "a data URL is not fetched"},
      {URL::parse("ftp://127.0.0.1/x.png"), "another scheme"},
  };
  for (const Row& row : rows) {
    auto outcome = download(row.url);
    EXPECT_FALSE(outcome.data) << row.reason;
    EXPECT_FALSE(outcome.image) << row.reason;
    EXPECT_TRUE(outcome.error) << row.reason;
    EXPECT_TRUE(outcome.finished) << row.reason;
    EXPECT_EQ(outcome.calls, 1) << row.reason;
  }
  // Only the http rows reached a server; the file was not touched.
  EXPECT_EQ(server_.requestCount(), 5u);
}

}  // namespace
