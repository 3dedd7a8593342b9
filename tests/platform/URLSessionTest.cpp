/*
 * Runs download tasks against a local HTTP server and checks what reaches the server, the
 * completion routine and the delegate. Most tests go through the fixture's fetch, which starts a
 * task on the shared session and waits for its outcome; the delegate tests make their own session
 * with a recording delegate. A downloaded file exists only until its callback has returned, so
 * callbacks read the content on the spot. Several tests end by checking that the sandbox's
 * temporary folder is empty.
 */
#include "platform/URLSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "platform/Sandbox.h"
#include "platform/URLSessionError.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"

namespace {

using platform::URLRequest;
using platform::URLResponse;
using platform::URLSession;
using platform::URLSessionErrorCode;
using testsupport::HttpReply;
using testsupport::HttpServer;

std::string filePath(const platform::URL& url) {
  const std::string& text = url.absoluteString();
  return text.substr(std::string("file://").size());
}

// Counts the direct entries only; subfolders are not entered.
std::size_t filesIn(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// What a completion routine saw, with the file's content read inside it.
struct Outcome {
  // Empty when no file was delivered, which differs from an empty string, the content of an empty
  // file.
  std::optional<std::string> body;
  std::string path;
  std::optional<URLResponse> response;
  std::optional<platform::PlatformError> error;
};

// Makes a fresh sandbox the current one for each test, so that the folder the downloads land in
// can be checked for leftovers. dir_ is declared first and is therefore destroyed last, after the
// server and the sandbox.
class URLSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_shared<platform::Sandbox>(dir_.path());
    ASSERT_TRUE(sandbox_->prepare().ok());
    platform::Sandbox::setCurrent(sandbox_);
  }
  void TearDown() override { platform::Sandbox::setCurrent(nullptr); }

  // Blocks until the task's completion routine has run. The routine refers to the local promise,
  // so this function must not return before the routine has used it.
  Outcome fetch(URLRequest request) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    auto task = URLSession::shared()->downloadTask(
        std::move(request), [&](const auto& location, const auto& response, const auto& error) {
          Outcome outcome{std::nullopt, "", response, error};
          if (location) {
            outcome.path = filePath(*location);
            // Read here because the file is gone by the time the caller sees the outcome.
            outcome.body = testsupport::readFile(outcome.path);
          }
          promise.set_value(std::move(outcome));
        });
    task->resume();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The file is removed once the routine has returned.
    URLSession::shared()->delegateQueue()->sync([] {});
    return future.get();
  }
  Outcome fetch(const std::string& url) { return fetch(URLRequest{url}); }

  testsupport::TempDir dir_;
  std::shared_ptr<platform::Sandbox> sandbox_;
  HttpServer server_;
};

TEST_F(URLSessionTest, BodiesArriveWholeInATemporaryFileRemovedAfterTheCompletion) {
  std::string large(300000, 'x');
  // The letters repeat every 23 bytes, which does not divide the chunk size of 7000, so chunks
  // joined in the wrong order would change the text.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  struct Case {
    const char* name;
    HttpReply reply;
    std::string expected;
    std::int64_t expectedLength;
  };
  // 300000 bytes in chunks of 7000 make 42 full chunks and a shorter last one.
  HttpReply chunked = HttpReply::text(200, large);
  chunked.framing = HttpReply::Framing::chunked;
  chunked.chunkSize = 7000;
  HttpReply untilClose = HttpReply::text(200, "no length here");
  untilClose.framing = HttpReply::Framing::untilClose;
  // The expected length is known only when the reply states it; the other two framings report
  // unknownLength. A 404 is a reply like any other: its 7 bytes are delivered and no error is set.
  std::vector<Case> cases = {
      {"length", HttpReply::text(200, large), large, 300000},
      {"chunked", chunked, large, URLResponse::unknownLength},
      {"until close", untilClose, "no length here", URLResponse::unknownLength},
      {"empty", HttpReply::text(200, ""), "", 0},
      {"not found is not a failure", HttpReply::text(404, "missing"), "missing", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the reply on the same path.
    server_.route("/file", c.reply);
    Outcome outcome = fetch(server_.url("/file"));
    ASSERT_FALSE(outcome.error) << outcome.error->describe();
    EXPECT_EQ(outcome.body, c.expected);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, c.reply.status);
    EXPECT_EQ(outcome.response->expectedContentLength, c.expectedLength);
    EXPECT_EQ(outcome.response->url, server_.url("/file"));
    EXPECT_EQ(outcome.response->value("content-type"), "text/plain");
    // The file must lie directly in the sandbox's temporary folder, and by now it must have been
    // removed.
    EXPECT_EQ(std::filesystem::path(outcome.path).parent_path(), sandbox_->temporary());
    EXPECT_FALSE(std::filesystem::exists(outcome.path));
  }
  EXPECT_EQ(filesIn(sandbox_->temporary()), 0u);
}

// Sends one PUT with a query, headers and a binary body, then four plain methods, and compares
// what the server recorded with what was asked for.
TEST_F(URLSessionTest, MethodHeadersAndBodyReachTheServerAsSent) {
  server_.route("/echo", HttpReply::text(201, "ok"));
  URLRequest request{server_.url("/echo?a=1")};
  request.httpMethod = "PUT";
  request.headerFields = {{"X-Token", "abc def"}, {"Content-Type", "application/json"}};
  // The length is explicit because of the zero byte: 9 bytes of JSON, the zero and 4 letters make
  // 14. A body handled as a C string would stop at 9.
  request.httpBody = std::string("{\"k\":\"v\"}\0tail", 14);
  Outcome outcome = fetch(request);
  ASSERT_FALSE(outcome.error);
  auto seen = server_.requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.target, "/echo?a=1");
  // The lookup uses another case than the request did, since header names are not case-sensitive.
  EXPECT_EQ(seen.header("x-token"), "abc def");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, std::string("{\"k\":\"v\"}\0tail", 14));
  // The request did not set this header, so none may be added on the way.
  EXPECT_FALSE(seen.header("Expect"));

  // Only the POST has a body; the others must arrive with none. HEAD also shows that a reply
  // without a body, as HTTP requires there, is not taken for a broken transfer.
  for (const char* method : {"GET", "POST", "DELETE", "HEAD"}) {
    SCOPED_TRACE(method);
    URLRequest plain{server_.url("/echo")};
    plain.httpMethod = method;
    if (std::string(method) == "POST") plain.httpBody = "a=b";
    Outcome result = fetch(plain);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(server_.requests().back().method, method);
    EXPECT_EQ(server_.requests().back().body, std::string(method) == "POST" ? "a=b" : "");
  }
}

TEST_F(URLSessionTest, RedirectsAreFollowedForHttpOnlyAndBounded) {
  // The first redirect gives a path and the second a full URL, so both forms are followed. That
  // makes three requests, and the response reports the last URL, not the one asked for.
  server_.route("/one", HttpReply::redirect(302, "/two"));
  server_.route("/two", HttpReply::redirect(301, server_.url("/final")));
  server_.route("/final", HttpReply::text(200, "arrived"));
  Outcome outcome = fetch(server_.url("/one"));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.body, "arrived");
  EXPECT_EQ(outcome.response->url, server_.url("/final"));
  EXPECT_EQ(server_.requestCount(), 3u);

  server_.route("/loop", HttpReply::redirect(302, "/loop"));
  server_.route("/ftp", HttpReply::redirect(302, "ftp://127.0.0.1/file"));
  server_.route("/file", HttpReply::redirect(302, "file:///etc/passwd"));
  struct Case {
    const char* path;
    URLSessionErrorCode code;
    const char* description;
  };
  // The loop has to be stopped by a limit, and the other two by their scheme. A redirect to a
  // local file must give an error and no body.
  for (const Case& c : {Case{"/loop", URLSessionErrorCode::httpTooManyRedirects, "too many HTTP redirects"},
                        Case{"/ftp", URLSessionErrorCode::unsupportedURL,
                             "unsupported URL (redirected to a scheme other than http or https)"},
                        Case{"/file", URLSessionErrorCode::unsupportedURL,
                             "unsupported URL (redirected to a scheme other than http or https)"}}) {
    SCOPED_TRACE(c.path);
    // The server's count runs on through the whole test, so the loop is measured as a difference.
    std::size_t before = server_.requestCount();
    Outcome failed = fetch(server_.url(c.path));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain, "URLSession");
    EXPECT_EQ(failed.error->code, static_cast<std::int64_t>(c.code));
    EXPECT_EQ(failed.error->description, c.description);
    EXPECT_FALSE(failed.body);
    if (c.code == URLSessionErrorCode::httpTooManyRedirects) {
      // The first request and 16 followed redirects; the next redirect is the one that fails.
      EXPECT_EQ(server_.requestCount() - before, 17u);
    }
  }
  EXPECT_EQ(filesIn(sandbox_->temporary()), 0u);
}

TEST_F(URLSessionTest, TransferFailuresArePlatformErrorsAndLeaveNoFile) {
  HttpReply cut = HttpReply::text(200, std::string(100000, 'c'));
  // The reply breaks off at 40000 of its 100000 bytes. The chunked copy has no stated length to
  // compare with, so there the missing end of the chunks has to reveal the loss.
  cut.cutAfter = 40000;
  HttpReply cutChunked = cut;
  cutChunked.framing = HttpReply::Framing::chunked;
  HttpReply stall = HttpReply::text(200, std::string(1000, 's'));
  // Ten of 1000 bytes are sent and then nothing more, so only the timeout can end this task.
  stall.stallAfter = 10;
  server_.route("/cut", cut);
  server_.route("/cut-chunked", cutChunked);
  server_.route("/stall", stall);

  int closedPort;
  {
    // This server lives just long enough to be given a port. Once it is destroyed nothing is
    // expected to listen there, so connecting should be refused.
    HttpServer gone;
    closedPort = gone.port();
  }
  struct Case {
    std::string url;
    URLSessionErrorCode code;
    const char* description;
  };
  // The last case has the wrong scheme from the start, so its description lacks the note about
  // redirects seen in the redirect test.
  std::vector<Case> cases = {
      {server_.url("/cut"), URLSessionErrorCode::networkConnectionLost, "The network connection was lost."},
      {server_.url("/cut-chunked"), URLSessionErrorCode::networkConnectionLost, "The network connection was lost."},
      {server_.url("/stall"), URLSessionErrorCode::timedOut, "The request timed out."},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", URLSessionErrorCode::cannotConnectToHost,
       "Could not connect to the server."},
      {"ftp://127.0.0.1/x", URLSessionErrorCode::unsupportedURL, "unsupported URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    URLRequest request{c.url};
    // Short enough to end the stalled case quickly, and far below the 20 seconds fetch waits.
    request.timeoutInterval = platform::milliseconds(300);
    Outcome outcome = fetch(request);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, "URLSession");
    EXPECT_EQ(outcome.error->code, static_cast<std::int64_t>(c.code));
    EXPECT_EQ(outcome.error->description, c.description);
    EXPECT_FALSE(outcome.body);
  }
  EXPECT_EQ(filesIn(sandbox_->temporary()), 0u);
}

// Records delegate callbacks, and the thread they ran on.
class RecordingDelegate : public platform::URLSessionDownloadDelegate {
 public:
  // One didWriteData call: the bytes just written, the total so far and the total expected.
  struct Progress {
    std::int64_t written, total, expected;
  };
  void didWriteData(platform::URLSessionDownloadTask&, std::int64_t written, std::int64_t total,
                    std::int64_t expected) override {
    // The callbacks run on the session's queue while the test reads the fields from its own
    // thread, so each callback takes the lock.
    std::lock_guard lock(mutex);
    // Once false this stays false, so a single callback on the wrong queue is enough to fail the
    // check. It also turns false if queue is not set yet, so a test must set it before the first
    // callback can arrive.
    onQueue = onQueue && queue && queue->isCurrent();
    progress.push_back({written, total, expected});
    events.push_back("write");
  }
  void didFinishDownloadingTo(platform::URLSessionDownloadTask& task, const platform::URL& location) override {
    std::lock_guard lock(mutex);
    onQueue = onQueue && queue && queue->isCurrent();
    // The file has to be read during this callback. Its path is kept so that the test can check
    // later that it was removed.
    body = testsupport::readFile(filePath(location));
    locationPath = filePath(location);
    finishedResponse = task.response();
    events.push_back("finish");
  }
  void didCompleteWithError(platform::URLSessionDownloadTask&,
                            const std::optional<platform::PlatformError>& error) override {
    std::lock_guard lock(mutex);
    onQueue = onQueue && queue && queue->isCurrent();
    completedError = error;
    events.push_back("complete");
    // Set last, when everything else is recorded. A promise can be set only once, so a second
    // completion would throw, and each task needs a delegate of its own.
    done.set_value();
  }

  std::mutex mutex;
  std::shared_ptr<platform::DispatchQueue> queue;
  bool onQueue = true;
  std::vector<Progress> progress;
  std::vector<std::string> events;
  std::optional<std::string> body;
  std::string locationPath;
  std::optional<URLResponse> finishedResponse;
  std::optional<platform::PlatformError> completedError;
  std::promise<void> done;
};

TEST_F(URLSessionTest, DelegateSeesGrowingTotalsThenTheFileThenCompletionOnItsQueue) {
  // 3145745 bytes: 48 chunks of 65536 and 17 more, so the last chunk is a short one.
  const std::uint64_t size = 3 * 1024 * 1024 + 17;
  for (auto framing : {HttpReply::Framing::contentLength, HttpReply::Framing::chunked}) {
    SCOPED_TRACE(static_cast<int>(framing));
    HttpReply reply;
    // The server generates the body from a pattern, which the test can work out for any position
    // without holding a copy.
    reply.generatedLength = size;
    reply.framing = framing;
    reply.chunkSize = 65536;
    server_.route("/big", reply);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::make(URLSession::Configuration::defaultConfiguration(), delegate);
    // The session creates the queue, so it can be handed to the delegate only now, and must be
    // before resume.
    delegate->queue = session->delegateQueue();
    auto task = session->downloadTask(URLRequest{server_.url("/big")});
    EXPECT_EQ(task->state(), platform::URLSessionDownloadTask::State::suspended);
    task->resume();
    // Called while the task is still under way, which must be allowed to run to its normal end.
    session->finishTasksAndInvalidate();
    ASSERT_EQ(delegate->done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    std::lock_guard lock(delegate->mutex);
    EXPECT_TRUE(delegate->onQueue);
    EXPECT_FALSE(delegate->completedError);
    // At least one write, then finish, then complete; the two fixed events are checked from the
    // end because the number of writes varies.
    ASSERT_GE(delegate->events.size(), 3u);
    EXPECT_EQ(delegate->events[delegate->events.size() - 2], "finish");
    EXPECT_EQ(delegate->events.back(), "complete");
    std::int64_t sum = 0, previous = 0;
    const std::int64_t expected =
        framing == HttpReply::Framing::contentLength ? static_cast<std::int64_t>(size) : URLResponse::unknownLength;
    // Each total must be larger than the one before and equal to the sum of the pieces so far, so
    // no piece is reported twice, left out or empty.
    for (const auto& p : delegate->progress) {
      sum += p.written;
      EXPECT_GT(p.total, previous);
      EXPECT_EQ(p.total, sum);
      EXPECT_EQ(p.expected, expected);
      previous = p.total;
    }
    EXPECT_EQ(previous, static_cast<std::int64_t>(size));
    ASSERT_TRUE(delegate->body);
    ASSERT_EQ(delegate->body->size(), size);
    // Checks every 4099th byte, 768 in all. The odd step makes the samples fall at changing
    // positions within the chunks.
    for (std::uint64_t i = 0; i < size; i += 4099) ASSERT_EQ((*delegate->body)[i], HttpServer::patternByte(i)) << i;
    EXPECT_EQ(delegate->finishedResponse->statusCode, 200);
    EXPECT_FALSE(std::filesystem::exists(delegate->locationPath));
    EXPECT_EQ(task->state(), platform::URLSessionDownloadTask::State::completed);
    EXPECT_EQ(task->countOfBytesReceived(), static_cast<std::int64_t>(size));
  }
}

// Cancels one task in the middle of its transfer and one that was never resumed. Both must still
// report completion, with the cancelled error and no finished file.
TEST_F(URLSessionTest, CancelEndsARunningOrSuspendedTaskWithCancelled) {
  HttpReply stall = HttpReply::text(200, std::string(1000, 's'));
  stall.stallAfter = 100;
  server_.route("/stall", stall);
  for (bool started : {true, false}) {
    SCOPED_TRACE(started);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::make(URLSession::Configuration::defaultConfiguration(), delegate);
    delegate->queue = session->delegateQueue();
    auto task = session->downloadTask(URLRequest{server_.url("/stall")});
    if (started) {
      // The count is taken before resume. Waiting for one more request makes sure that the server
      // has seen it, so the cancel meets a running task and not one about to start.
      std::size_t before = server_.requestCount();
      task->resume();
      ASSERT_TRUE(server_.waitForRequests(before + 1));
    }
    task->cancel();
    ASSERT_EQ(delegate->done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::lock_guard lock(delegate->mutex);
    ASSERT_TRUE(delegate->completedError);
    EXPECT_EQ(delegate->completedError->code, static_cast<std::int64_t>(URLSessionErrorCode::cancelled));
    EXPECT_EQ(delegate->completedError->description, "cancelled");
    // Some data may have been written before the cancel, so only the finish event is ruled out.
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "finish"), 0);
    EXPECT_EQ(task->error(), delegate->completedError);
  }
  EXPECT_EQ(filesIn(sandbox_->temporary()), 0u);
}

// Invalidating the session must cancel its running task and also let go of the delegate, which
// could otherwise be kept alive by the session.
TEST_F(URLSessionTest, InvalidateAndCancelEndsEveryTaskAndReleasesTheDelegate) {
  HttpReply stall = HttpReply::text(200, std::string(1000, 's'));
  stall.stallAfter = 1;
  server_.route("/stall", stall);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = URLSession::make(URLSession::Configuration::defaultConfiguration(), delegate);
  delegate->queue = session->delegateQueue();
  auto task = session->downloadTask(URLRequest{server_.url("/stall")});
  task->resume();
  ASSERT_TRUE(server_.waitForRequests(1));
  session->invalidateAndCancel();
  ASSERT_EQ(delegate->done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Drops the test's own reference, so that the session is not held alive from here.
  session.reset();
  // The completion can arrive before the last reference to the delegate is dropped on another
  // thread, so this polls for up to 200 * 10 ms, or 2 seconds. A count of 1 is the test's own
  // pointer.
  for (int i = 0; i < 200 && delegate.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(delegate.use_count(), 1);
  EXPECT_EQ(task->error()->code, static_cast<std::int64_t>(URLSessionErrorCode::cancelled));
}

}  // namespace
