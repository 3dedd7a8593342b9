#include "FilesystemPlugin/FilesystemLocationResolver.h"

#include "FilesystemPlugin/FilesystemCallOptions.h"
#include "bridge/BridgeCall.h"

namespace {

// Whether `path` is `folder` or lies inside it (plain absolute paths).
bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

platform::Result<platform::URL, FilesystemError> resolve(const FilesystemService& service, const std::string& path,
                                                         const TAVFILESearchPath& searchPath) {
  auto url = service.files().getFileURL(path, searchPath);
  if (!url.ok()) return platform::fail(FilesystemError::invalidPath(path, std::move(url).error()));
  // A raw path carries no directory of its own to stay in; in a confined
  // service it must stay in the service's folder, after "..", "." and
  // symbolic links, like a directory-relative path in its directory.
  if (std::holds_alternative<TAVFILESearchPath::Raw>(searchPath.value()) && service.confinedTo()) {
    const std::string root = platform::URL::fileURL(*service.confinedTo(), true).resolvingSymlinksInPath().path();
    if (!url.value().isFileURL())
      return platform::fail(FilesystemError::invalidPath(
          path, TAVFILEFileManagerError::pathEscapesDirectory(url.value().absoluteString(), root)));
    const std::string resolved = url.value().resolvingSymlinksInPath().path();
    if (!isInside(resolved, root))
      return platform::fail(
          FilesystemError::invalidPath(path, TAVFILEFileManagerError::pathEscapesDirectory(resolved, root)));
  }
  return std::move(url).value();
}

}  // namespace

platform::Result<platform::URL, FilesystemError> FilesystemLocationResolver::resolveSinglePath(
    const bridge::BridgeCall& call) const {
  auto path = call.getString("path");
  if (!path) return platform::fail(FilesystemError::invalidInput(TAVFileMethodOfCall(call)));
  return resolve(service, *path, getSearchPath(call, "directory"));
}

platform::Result<FilesystemLocationResolver::DualPaths, FilesystemError> FilesystemLocationResolver::resolveDualPaths(
    const bridge::BridgeCall& call) const {
  auto from = call.getString("from");
  auto to = call.getString("to");
  if (!from || !to) return platform::fail(FilesystemError::invalidInput(TAVFileMethodOfCall(call)));
  TAVFILESearchPath fromSearchPath = getSearchPath(call, "directory");
  TAVFILESearchPath toSearchPath = getSearchPath(call, "toDirectory", fromSearchPath);
  auto source = resolve(service, *from, fromSearchPath);
  if (!source.ok()) return platform::fail(std::move(source).error());
  auto destination = resolve(service, *to, toSearchPath);
  if (!destination.ok()) return platform::fail(std::move(destination).error());
  return DualPaths{std::move(source).value(), std::move(destination).value()};
}
