// FilesystemPlugin ("Filesystem"): reading, writing, listing, inspecting,
// moving and copying files and directories of the application's sandbox,
// and downloading a file.
//
// Each file method reads its own options and names its TAVFileMethod once;
// the common road then resolves its path options to URLs
// (FilesystemLocationResolver), builds one FilesystemOperation with the
// method's builder and hands it to a new FilesystemOperationExecutor, which
// answers the call. A call fails, first
// match wins: a method's own option check ("chunkSize", "data"), then no file
// service, then a missing path option, then a path that does not resolve,
// then the operation itself; each time with a FilesystemError's message and
// code. Paths given without a directory (absolute paths, file URLs) must
// lead inside the application's sandbox, like relative paths inside their
// directory.
//
// Methods run on the bridge's worker threads and do their file work
// synchronously there; "downloadFile" returns once the transfer has started.
// The file service is created by load() (or by the first call that finds it
// missing) and kept for the plugin's life.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "FilesystemPlugin/FilesystemError.h"
#include "FilesystemPlugin/FilesystemLocationResolver.h"
#include "FilesystemPlugin/FilesystemOperation.h"
#include "FilesystemPlugin/FilesystemService.h"
#include "FilesystemPlugin/LegacyFilesystemImplementation.h"
#include "bridge/NativePlugin.h"
#include "platform/FunctionRef.h"
#include "platform/Result.h"

class FilesystemPlugin : public bridge::NativePlugin {
 public:
  // Build the operation from the resolved URLs; called at most once, before
  // the road returns.
  using SinglePathBuilder = platform::FunctionRef<FilesystemOperation(platform::URL url)>;
  using DualPathBuilder = platform::FunctionRef<FilesystemOperation(FilesystemLocationResolver::DualPaths paths)>;
  // Makes the file service; load() uses the library's TAVFILEManager over
  // the process-wide file manager unless another factory is given.
  using ServiceFactory = std::function<std::optional<FilesystemService>()>;

  FilesystemPlugin();
  explicit FilesystemPlugin(ServiceFactory serviceFactory);

  void load() override;
  // The file service (running load() first when there is none yet), or
  // bridgeNotInitialised.
  platform::Result<FilesystemService, FilesystemError> getService();

  void readFile(const bridge::BridgeCallPtr& call);
  void readFileInChunks(const bridge::BridgeCallPtr& call);
  void writeFile(const bridge::BridgeCallPtr& call);
  void appendFile(const bridge::BridgeCallPtr& call);
  void deleteFile(const bridge::BridgeCallPtr& call);
  void mkdir(const bridge::BridgeCallPtr& call);
  void rmdir(const bridge::BridgeCallPtr& call);
  void readdir(const bridge::BridgeCallPtr& call);
  void getUri(const bridge::BridgeCallPtr& call);
  void stat(const bridge::BridgeCallPtr& call);
  void rename(const bridge::BridgeCallPtr& call);
  void copy(const bridge::BridgeCallPtr& call);
  void checkPermissions(const bridge::BridgeCallPtr& call);
  void requestPermissions(const bridge::BridgeCallPtr& call);
  void downloadFile(const bridge::BridgeCallPtr& call);

  // The common road of the file methods: service, path options, operation,
  // executor. `method` names the call in the failures of the road.
  void performSinglePathOperation(const bridge::BridgeCallPtr& call, TAVFileMethod method, SinglePathBuilder builder);
  void performDualPathOperation(const bridge::BridgeCallPtr& call, TAVFileMethod method, DualPathBuilder builder);

  const LegacyFilesystemImplementation& legacyImplementation() const { return legacyImplementation_; }

 private:
  void writeOrAppend(const bridge::BridgeCallPtr& call, TAVFileMethod method);

  LegacyFilesystemImplementation legacyImplementation_;
  ServiceFactory serviceFactory_;
  std::mutex serviceMutex_;
  std::optional<FilesystemService> fileService_;
};
