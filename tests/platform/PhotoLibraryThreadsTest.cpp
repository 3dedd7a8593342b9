// The photo library used from several threads at once: authorization
// requests answered from the prompter's own thread, fetches during changes,
// imports on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/ImageManager.h"
#include "platform/PhotoLibrary.h"
#include "tests/support/TempDir.h"

using platform::PhotoAccessLevel;
using platform::PhotoAuthorizationStatus;

namespace {

// Returns null after recording a failure, so a caller that goes on to use the library depends on
// the open having worked.
std::shared_ptr<platform::PhotoLibrary> open(const std::string& folder) {
  auto library = platform::PhotoLibrary::open(folder);
  EXPECT_TRUE(library.ok());
  return library.ok() ? library.value() : nullptr;
}

// Answers each prompt later, from a thread of its own.
class ThreadedPrompter : public platform::PhotoAuthorizationPrompter {
 public:
  // The thread is detached, so this returns at once and the answer may arrive while the request is
  // still being made. The answer is moved into the thread and used up by running it, which is why
  // the lambda is mutable.
  void presentAuthorizationPrompt(PhotoAccessLevel, Answer answer) override {
    prompts.fetch_add(1);
    std::thread([answer = std::move(answer)]() mutable { std::move(answer).run(PhotoAuthorizationStatus::authorized); })
        .detach();
  }
  // Atomic because prompts may be presented from any of the requesting threads while the test
  // reads the count.
  std::atomic<int> prompts{0};
};

TEST(PhotoLibraryThreads, RequestsFromManyThreadsAreEachAnsweredOnce) {
  testsupport::TempDir dir;
  auto library = open(dir / "library");
  auto prompter = std::make_shared<ThreadedPrompter>();
  library->setAuthorizationPrompter(prompter);
  constexpr int requests = 8;
  std::atomic<int> answered{0};
  std::promise<void> all;
  std::vector<std::thread> callers;
  for (int i = 0; i < requests; ++i)
    callers.emplace_back([&] {
      library->requestAuthorization(PhotoAccessLevel::readWrite, [&](PhotoAuthorizationStatus status) {
        EXPECT_EQ(status, PhotoAuthorizationStatus::authorized);
        // fetch_add returns the old count, so just the eighth answer sees 7 + 1 == 8 and fulfils
        // the promise. Fulfilling it twice would throw.
        if (answered.fetch_add(1) + 1 == requests) all.set_value();
      });
    });
  for (auto& caller : callers) caller.join();
  // Joining the callers only shows that the requests were made, as their answers may still be on
  // the way. The time limit turns a lost answer into a failure instead of a hang.
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The number of prompts is left open, because one prompt may serve several waiting requests.
  EXPECT_GE(prompter->prompts.load(), 1);
  EXPECT_EQ(library->authorizationStatus(PhotoAccessLevel::readWrite), PhotoAuthorizationStatus::authorized);
}

TEST(PhotoLibraryThreads, ImportsFetchesAndChangesAtOnce) {
  testsupport::TempDir dir;
  auto library = open(dir / "library");
  // Tiny photos to import, taken from a scratch library's own files.
  auto scratch = open(dir / "scratch");
  auto made = scratch->addSyntheticPhotosForTesting(8, std::chrono::system_clock::now());
  ASSERT_TRUE(made.ok());
  std::vector<std::string> files;
  for (const auto& identifier : made.value()) files.push_back(scratch->originalFileURL(identifier)->path());

  std::atomic<bool> running{true};
  std::atomic<int> problems{0};
  std::thread reader([&] {
    std::size_t last = 0;
    // The cap on rounds ends the loop even if running is never cleared.
    for (int round = 0; running.load() && round < 100000; ++round) {
      auto assets = library->fetchAssets(platform::PhotoFetchOptions{});
      // Nothing is deleted during this test, so a fetch that returns fewer assets than the one
      // before has seen an inconsistent state.
      if (assets.size() < last) ++problems;
      last = assets.size();
      (void)library->fetchTopLevelUserCollections();
    }
  });
  std::vector<std::thread> importers;
  std::atomic<int> imported{0};
  for (int t = 0; t < 2; ++t)
    importers.emplace_back([&, t] {
      // The two threads split the files by index, 0, 2, 4, 6 and 1, 3, 5, 7, so each file is
      // imported once.
      for (std::size_t i = t; i < files.size(); i += 2)
        if (library->importFile(files[i], std::nullopt)) imported.fetch_add(1);
    });
  std::vector<std::future<bool>> changes;
  for (int i = 0; i < 4; ++i) {
    std::promise<bool> done;
    changes.push_back(done.get_future());
    library->performChanges(
        [i](platform::PhotoLibraryChanges& request) { request.creationRequestForAssetCollection("Album " + std::to_string(i)); },
        [done = std::move(done)](bool success, std::optional<platform::PlatformError>) mutable {
          // The promise can only be moved, so the callback owns it, and it must be mutable to set
          // the value.
          done.set_value(success);
        });
  }
  for (auto& importer : importers) importer.join();
  // get() blocks until the change has completed. The reader is stopped only after this, so its
  // fetches run alongside the imports and the changes.
  for (auto& change : changes) EXPECT_TRUE(change.get());
  running = false;
  reader.join();
  EXPECT_EQ(problems.load(), 0);
  EXPECT_EQ(imported.load(), 8);
  EXPECT_EQ(library->fetchAssets(platform::PhotoFetchOptions{}).size(), 8u);
  EXPECT_EQ(library->fetchTopLevelUserCollections().size(), 4u);
  EXPECT_EQ(library->integrityCheckForTesting(), "ok");

  // Thumbnails on the manager's thread and on callers' threads at once.
  platform::ImageManager manager(library);
  std::atomic<int> images{0};
  std::vector<std::future<void>> requests;
  for (const auto& asset : library->fetchAssets(platform::PhotoFetchOptions{})) {
    std::promise<void> done;
    requests.push_back(done.get_future());
    manager.requestImage(asset, {4, 4}, platform::ImageContentMode::aspectFit, {},
                         [done = std::move(done), &images](std::shared_ptr<platform::Image> image) mutable {
                           // The count goes up before the promise is fulfilled, so it is complete
                           // once every future is ready. The promise is fulfilled even without an
                           // image, which makes a failed thumbnail show as a wrong count instead
                           // of a hang.
                           if (image) images.fetch_add(1);
                           done.set_value();
                         });
  }
  // Waiting here also keeps images alive until each callback has finished with it.
  for (auto& request : requests) request.get();
  EXPECT_EQ(images.load(), 8);
}

}  // namespace
