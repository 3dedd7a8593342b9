#include "host/PhotoActions.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>
#include <mutex>

#include "platform/DispatchQueue.h"

namespace host {
namespace {

using bridge::BridgeObject;
using bridge::BridgeValue;
using platform::PhotoAccessLevel;
using platform::PhotoAuthorizationStatus;

std::optional<PhotoAccessLevel> accessLevelNamed(const std::string& name) {
  if (name == "addOnly") return PhotoAccessLevel::addOnly;
  if (name == "readWrite") return PhotoAccessLevel::readWrite;
  return std::nullopt;
}

const char* nameOf(PhotoAccessLevel level) { return level == PhotoAccessLevel::addOnly ? "addOnly" : "readWrite"; }

std::optional<PhotoAuthorizationStatus> statusNamed(const std::string& name) {
  if (name == "notDetermined") return PhotoAuthorizationStatus::notDetermined;
  if (name == "restricted") return PhotoAuthorizationStatus::restricted;
  if (name == "denied") return PhotoAuthorizationStatus::denied;
  if (name == "authorized") return PhotoAuthorizationStatus::authorized;
  if (name == "limited") return PhotoAuthorizationStatus::limited;
  return std::nullopt;
}

const std::string* stringField(const BridgeObject& message, std::string_view key) {
  const BridgeValue* value = message.find(key);
  return value ? value->asString() : nullptr;
}

// The prompt as the host page draws it; the person's answer arrives as
// "authorizationResult". A prompt stays open until it is answered, whoever
// is connected: a page that connects later (a reload, a second tab) is sent
// the open prompts right after "ready" (the router's greeting). One prompt
// per access level is open at a time; a request for a level already being
// asked about waits for that prompt's answer, as it does on a device.
class HostAuthorizationPrompter : public platform::PhotoAuthorizationPrompter {
 public:
  explicit HostAuthorizationPrompter(bridge::BridgeRouter& router) : router_(router) {}

  void presentAuthorizationPrompt(PhotoAccessLevel level, Answer answer) override {
    BridgeObject message;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, prompt] : pending_)
        if (prompt.level == level) {
          prompt.answers.push_back(std::move(answer));
          return;
        }
      std::int64_t id = nextPrompt_++;
      Prompt prompt{level, {}};
      prompt.answers.push_back(std::move(answer));
      pending_.emplace(id, std::move(prompt));
      message = promptMessage(id, level);
    }
    // Outside the lock: the greeting takes it under the router's. A page
    // connecting in between gets the prompt twice; the page keeps one per id.
    router_.broadcast(message);
  }

  // The open prompts, oldest first, for a connection that has just opened
  // (under the router's lock: must not call the router).
  std::vector<BridgeObject> openPrompts() {
    std::lock_guard lock(mutex_);
    std::vector<BridgeObject> messages;
    for (const auto& [id, prompt] : pending_) messages.push_back(promptMessage(id, prompt.level));
    return messages;
  }

  // An error text when no such prompt is on screen.
  std::optional<std::string> answer(std::int64_t promptId, PhotoAuthorizationStatus status) {
    std::vector<Answer> answers;
    {
      std::lock_guard lock(mutex_);
      auto found = pending_.find(promptId);
      if (found == pending_.end()) return "No authorization prompt " + std::to_string(promptId) + " is on screen";
      answers = std::move(found->second.answers);
      pending_.erase(found);
    }
    for (auto& waiting : answers) std::move(waiting).run(status);
    return std::nullopt;
  }

 private:
  struct Prompt {
    PhotoAccessLevel level;
    std::vector<Answer> answers;  // every request waiting on this prompt
  };
  static BridgeObject promptMessage(std::int64_t id, PhotoAccessLevel level) {
    BridgeObject message;
    message.set("type", "ui");
    message.set("kind", "authorizationPrompt");
    message.set("promptId", id);
    message.set("accessLevel", nameOf(level));
    return message;
  }

  bridge::BridgeRouter& router_;
  std::mutex mutex_;
  std::int64_t nextPrompt_ = 1;
  std::map<std::int64_t, Prompt> pending_;
};

// Imports run here, one at a time, off the transport and the main queue.
platform::DispatchQueue& importQueue() {
  static std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::makeSerial("PhotoImport");
  return *queue;
}

}  // namespace

void installPhotoActions(bridge::BridgeRouter& router, std::shared_ptr<platform::PhotoLibrary> library) {
  auto prompter = std::make_shared<HostAuthorizationPrompter>(router);
  library->setAuthorizationPrompter(prompter);
  std::weak_ptr<HostAuthorizationPrompter> weakPrompter = prompter;
  router.addGreeting([weakPrompter] {
    auto self = weakPrompter.lock();
    return self ? self->openPrompts() : std::vector<BridgeObject>{};
  });
  auto& actions = router.systemActions();

  actions.add("authorizationResult", [prompter](const BridgeObject& message, bridge::SystemActions::Done done) {
    const BridgeValue* idValue = message.find("promptId");
    auto id = idValue ? idValue->asInt() : std::nullopt;
    const std::string* statusText = stringField(message, "status");
    auto status = statusText ? statusNamed(*statusText) : std::nullopt;
    if (!id || !status || (*status != PhotoAuthorizationStatus::authorized &&
                           *status != PhotoAuthorizationStatus::limited && *status != PhotoAuthorizationStatus::denied)) {
      std::move(done).run("authorizationResult needs \"promptId\" (an integer) and \"status\" (\"authorized\", \"limited\" or "
           "\"denied\")",
           std::nullopt);
      return;
    }
    std::move(done).run(prompter->answer(*id, *status), std::nullopt);
  });

  std::weak_ptr<platform::PhotoLibrary> weak = library;
  actions.add("setAuthorization", [weak](const BridgeObject& message, bridge::SystemActions::Done done) {
    const std::string* levelText = stringField(message, "accessLevel");
    const std::string* statusText = stringField(message, "status");
    auto level = levelText ? accessLevelNamed(*levelText) : std::nullopt;
    auto status = statusText ? statusNamed(*statusText) : std::nullopt;
    if (!level || !status) {
      std::move(done).run("setAuthorization needs \"accessLevel\" (\"addOnly\" or \"readWrite\") and \"status\" (\"notDetermined\", "
           "\"restricted\", \"denied\", \"authorized\" or \"limited\")",
           std::nullopt);
      return;
    }
    auto library = weak.lock();
    if (!library) {
      std::move(done).run("The photo library is not open", std::nullopt);
      return;
    }
    auto stored = library->setAuthorizationStatus(*level, *status);
    std::move(done).run(stored ? std::nullopt : std::optional<std::string>(stored.error().description), std::nullopt);
  });

  actions.add("importMedia", [weak](const BridgeObject& message, bridge::SystemActions::Done done) {
    const BridgeValue* filesValue = message.find("files");
    const bridge::BridgeArray* files = filesValue ? filesValue->asArray() : nullptr;
    std::vector<std::string> paths;
    bool allText = files != nullptr;
    if (files)
      for (const auto& file : *files) {
        if (const std::string* path = file.asString())
          paths.push_back(*path);
        else
          allText = false;
      }
    std::optional<std::string> album;
    if (const BridgeValue* albumValue = message.find("albumIdentifier"); albumValue && !albumValue->isNull()) {
      if (const std::string* text = albumValue->asString())
        album = *text;
      else
        allText = false;
    }
    if (!allText) {
      std::move(done).run("importMedia needs \"files\" (an array of paths) and an optional \"albumIdentifier\" (a string)",
           std::nullopt);
      return;
    }
    importQueue().async([weak, paths = std::move(paths), album, done = std::move(done)]() mutable {
      auto library = weak.lock();
      if (!library) {
        std::move(done).run("The photo library is not open", std::nullopt);
        return;
      }
      bridge::BridgeArray identifiers;
      std::string refused;
      for (const auto& path : paths) {
        auto imported = library->importFile(path, album);
        if (imported) {
          identifiers.push_back(imported.value());
        } else {
          refused += (refused.empty() ? "" : "; ") + imported.error().description;
        }
      }
      if (!refused.empty()) {
        std::move(done).run(refused, std::nullopt);
        return;
      }
      BridgeObject result;
      result.set("identifiers", std::move(identifiers));
      std::move(done).run(std::nullopt, std::move(result));
    });
  });
}

}  // namespace host
