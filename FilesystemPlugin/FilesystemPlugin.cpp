/*
 * Turns the web layer's file calls into FilesystemOperation values and has an executor run and
 * answer them. A path method reads its own options first, then goes through performOperation,
 * which fetches the service, resolves the paths, builds the operation and executes it; the first
 * step that fails rejects the call. The permission methods and downloadFile bypass that road: the
 * former answer at once, the latter hands over to legacyImplementation_. The file service is
 * shared state guarded by serviceMutex_, made by load() or on first need, and calls work on copies
 * of it outside the lock.
 */
#include "FilesystemPlugin/FilesystemPlugin.h"

#include "FilesystemPlugin/FilesystemCallOptions.h"
#include "FilesystemPlugin/FilesystemLocationResolver.h"
#include "FilesystemPlugin/FilesystemOperationExecutor.h"
#include "TAVFilesystemLib/TAVFILEManager.h"
#include "bridge/Bridge.h"

using bridge::BridgeCallPtr;
using bridge::BridgeObject;
using bridge::ReturnType;
using Op = FilesystemOperation;
using filesystem::getEncoding;
using filesystem::getEncodingMapper;

namespace {

// The road of every file method: the service, the call's path options
// resolved with `resolve`, the operation `builder` makes of them, the
// executor; a failure on the way rejects the call.
template <class Paths>
void performOperation(FilesystemPlugin& plugin, const BridgeCallPtr& call, TAVFileMethod method,
                      platform::Result<Paths, FilesystemError> (FilesystemLocationResolver::*resolve)(
                          const bridge::BridgeCall&, TAVFileMethod) const,
                      platform::FunctionRef<FilesystemOperation(Paths paths)> builder) {
  auto service = plugin.getService();
  if (!service.ok()) return service.error().rejectCall(*call);
  // The resolver is a temporary for this one call; `resolve` picks its single-path or dual-path
  // method, and `Paths` is that method's result type.
  auto paths = (FilesystemLocationResolver(service.value()).*resolve)(*call, method);
  if (!paths.ok()) return paths.error().rejectCall(*call);
  // The builder runs here, before execute, and only once the paths have resolved. This temporary
  // handle is the executor's only owner at first: a chunked read that outlasts the statement keeps
  // it alive through the completion handler, which holds a shared_from_this() copy.
  FilesystemOperationExecutor::create(service.value())->execute(builder(std::move(paths).value()), call);
}

}  // namespace

FilesystemPlugin::FilesystemPlugin()
    : FilesystemPlugin([]() -> std::optional<FilesystemService> {
        return FilesystemService(std::make_shared<TAVFILEManager>());
      }) {}

FilesystemPlugin::FilesystemPlugin(ServiceFactory serviceFactory)
    : NativePlugin("FilesystemPlugin", "Filesystem"), serviceFactory_(std::move(serviceFactory)) {
  // readFileInChunks alone is a callback, because it resolves its call once per chunk and then
  // once more at the end; a promise method answers once.
  setMethods({
      method("readFile", ReturnType::promise, &FilesystemPlugin::readFile),
      method("readFileInChunks", ReturnType::callback, &FilesystemPlugin::readFileInChunks),
      method("writeFile", ReturnType::promise, &FilesystemPlugin::writeFile),
      method("appendFile", ReturnType::promise, &FilesystemPlugin::appendFile),
      method("deleteFile", ReturnType::promise, &FilesystemPlugin::deleteFile),
      method("mkdir", ReturnType::promise, &FilesystemPlugin::mkdir),
      method("rmdir", ReturnType::promise, &FilesystemPlugin::rmdir),
      method("readdir", ReturnType::promise, &FilesystemPlugin::readdir),
      method("getUri", ReturnType::promise, &FilesystemPlugin::getUri),
      method("stat", ReturnType::promise, &FilesystemPlugin::stat),
      method("rename", ReturnType::promise, &FilesystemPlugin::rename),
      method("copy", ReturnType::promise, &FilesystemPlugin::copy),
      method("checkPermissions", ReturnType::promise, &FilesystemPlugin::checkPermissions),
      method("requestPermissions", ReturnType::promise, &FilesystemPlugin::requestPermissions),
      method("downloadFile", ReturnType::promise, &FilesystemPlugin::downloadFile),
  });
}

void FilesystemPlugin::load() {
  std::lock_guard lock(serviceMutex_);
  // The factory runs with the mutex held. Each further load() replaces the service, while calls
  // already under way keep the copy they took; without a factory the present service stays.
  if (serviceFactory_) fileService_ = serviceFactory_();
}

// Returns a copy of the service, making it first if load() has not yet done so. A factory that
// yields nothing is asked again by the next call, and this one fails with bridgeNotInitialised.
platform::Result<FilesystemService, FilesystemError> FilesystemPlugin::getService() {
  {
    // The inner scope releases the mutex before load(), which locks it again itself. Two threads
    // may both find no service and both load; the later one then replaces the earlier, and each
    // still gets a service.
    std::lock_guard lock(serviceMutex_);
    if (fileService_) return *fileService_;
  }
  load();
  std::lock_guard lock(serviceMutex_);
  if (fileService_) return *fileService_;
  return platform::fail(FilesystemError::bridgeNotInitialised());
}

void FilesystemPlugin::performSinglePathOperation(const BridgeCallPtr& call, TAVFileMethod method,
                                                  SinglePathBuilder builder) {
  performOperation<platform::URL>(*this, call, method, &FilesystemLocationResolver::resolveSinglePath, builder);
}

void FilesystemPlugin::performDualPathOperation(const BridgeCallPtr& call, TAVFileMethod method,
                                                DualPathBuilder builder) {
  performOperation<FilesystemLocationResolver::DualPaths>(*this, call, method,
                                                          &FilesystemLocationResolver::resolveDualPaths, builder);
}

void FilesystemPlugin::readFile(const BridgeCallPtr& call) {
  // Options are read before the path resolves. Without "encoding" the bytes come back as Base64
  // text, with one as plain text.
  TAVFILEEncoding encoding = getEncoding(*call, "encoding");
  std::int64_t offset = call->getInt("offset", 0);
  std::int64_t length = call->getInt("length", -1);
  performSinglePathOperation(call, TAVFileMethod::readFile, [&](platform::URL url) {
    return Op(Op::ReadFile{std::move(url), encoding, offset, length});
  });
}

void FilesystemPlugin::readFileInChunks(const BridgeCallPtr& call) {
  TAVFILEEncoding encoding = getEncoding(*call, "encoding");
  auto chunkSize = call->getInt("chunkSize");
  // "chunkSize" has no default: a call without it is rejected before the service or the path is
  // looked at. The executor adjusts the size later, so 1024 becomes 1026 for raw bytes and stays
  // 1024 for a text encoding.
  if (!chunkSize) return FilesystemError::invalidInput(TAVFileMethod::readFileInChunks).rejectCall(*call);
  std::int64_t offset = call->getInt("offset", 0);
  std::int64_t length = call->getInt("length", -1);
  performSinglePathOperation(call, TAVFileMethod::readFileInChunks, [&](platform::URL url) {
    return Op(Op::ReadFileInChunks{std::move(url), encoding, *chunkSize, offset, length});
  });
}

void FilesystemPlugin::writeOrAppend(const BridgeCallPtr& call, TAVFileMethod method) {
  // This moves "data" out of the call's options, so it can be done only once per call. Missing or
  // undecodable content therefore rejects before any path error is noticed.
  auto content = getEncodingMapper(*call);
  if (!content) return FilesystemError::invalidInput(method).rejectCall(*call);
  bool recursive = call->getBool("recursive", false);
  // The content moves into the operation once, when the path has resolved.
  performSinglePathOperation(call, method, [&](platform::URL url) {
    // Moving out of `content` relies on the builder being run at most once. Any method other than
    // appendFile becomes a write.
    if (method == TAVFileMethod::appendFile) return Op(Op::Append{std::move(url), std::move(*content), recursive});
    return Op(Op::Write{std::move(url), std::move(*content), recursive});
  });
}

void FilesystemPlugin::writeFile(const BridgeCallPtr& call) { writeOrAppend(call, TAVFileMethod::writeFile); }

void FilesystemPlugin::appendFile(const BridgeCallPtr& call) { writeOrAppend(call, TAVFileMethod::appendFile); }

void FilesystemPlugin::deleteFile(const BridgeCallPtr& call) {
  performSinglePathOperation(call, TAVFileMethod::deleteFile, [](platform::URL url) { return Op(Op::Delete{std::move(url)}); });
}

void FilesystemPlugin::mkdir(const BridgeCallPtr& call) {
  // Without "recursive", a missing parent directory makes the call fail instead of being created.
  bool recursive = call->getBool("recursive", false);
  performSinglePathOperation(call, TAVFileMethod::mkdir, [&](platform::URL url) {
    return Op(Op::Mkdir{std::move(url), recursive});
  });
}

void FilesystemPlugin::rmdir(const BridgeCallPtr& call) {
  // Without "recursive", a directory that still has entries is not removed and the call is
  // rejected.
  bool recursive = call->getBool("recursive", false);
  performSinglePathOperation(call, TAVFileMethod::rmdir, [&](platform::URL url) {
    return Op(Op::Rmdir{std::move(url), recursive});
  });
}

void FilesystemPlugin::readdir(const BridgeCallPtr& call) {
  performSinglePathOperation(call, TAVFileMethod::readdir, [](platform::URL url) { return Op(Op::Readdir{std::move(url)}); });
}

void FilesystemPlugin::getUri(const BridgeCallPtr& call) {
  performSinglePathOperation(call, TAVFileMethod::getUri, [](platform::URL url) { return Op(Op::GetUri{std::move(url)}); });
}

void FilesystemPlugin::stat(const BridgeCallPtr& call) {
  performSinglePathOperation(call, TAVFileMethod::stat, [](platform::URL url) { return Op(Op::Stat{std::move(url)}); });
}

void FilesystemPlugin::rename(const BridgeCallPtr& call) {
  // "toDirectory" falls back to the "directory" location, so a rename within one directory needs
  // only "from", "to" and "directory". Success resolves without data, whereas copy answers with
  // the destination's URI.
  performDualPathOperation(call, TAVFileMethod::rename, [](FilesystemLocationResolver::DualPaths paths) {
    return Op(Op::Rename{std::move(paths.source), std::move(paths.destination)});
  });
}

void FilesystemPlugin::copy(const BridgeCallPtr& call) {
  performDualPathOperation(call, TAVFileMethod::copy, [](FilesystemLocationResolver::DualPaths paths) {
    return Op(Op::Copy{std::move(paths.source), std::move(paths.destination)});
  });
}

void FilesystemPlugin::checkPermissions(const BridgeCallPtr& call) {
  call->setKeepAlive(false);
  // A fixed answer: nothing is queried, and neither the service nor a path is needed.
  call->resolve(BridgeObject{{"publicStorage", "granted"}});
}

void FilesystemPlugin::requestPermissions(const BridgeCallPtr& call) {
  call->setKeepAlive(false);
  // The same fixed answer as checkPermissions; no prompt is shown.
  call->resolve(BridgeObject{{"publicStorage", "granted"}});
}

void FilesystemPlugin::downloadFile(const BridgeCallPtr& call) {
  auto url = call->getString("url");
  if (!url) {
    // Rejections in this method carry a message only, without the "KD-PLUG-FILE-" code of the path
    // methods.
    call->reject("Must provide a URL");
    return;
  }
  // The emitter holds the plugin weakly, so a running download does not keep it alive; progress
  // that arrives after the plugin is gone is dropped.
  std::weak_ptr<NativePlugin> weakSelf = weak_from_this();
  auto emitter = [weakSelf, url = *url](std::int64_t bytes, std::int64_t contentLength) {
    // The event repeats the requested URL, which lets a listener tell the progress of several
    // downloads apart.
    if (auto self = weakSelf.lock())
      self->notifyListeners("progress", BridgeObject{{"url", url}, {"bytes", bytes}, {"contentLength", contentLength}});
  };
  // Borrowed from the bridge, not copied; null when the plugin has no bridge.
  const bridge::AppConfiguration* configuration = bridge() ? &bridge()->config() : nullptr;
  auto started = legacyImplementation_.downloadFile(call, std::move(emitter), configuration);
  // Only a failure to start is answered here; after a successful start the call is left to
  // legacyImplementation_, which was given it.
  if (!started.ok()) call->reject(started.error().description);
}
