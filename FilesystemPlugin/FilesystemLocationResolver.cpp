/*
 * Reads path options from a call and resolves them to URLs through the file service. Both public
 * methods check the required options first, then build the search paths, then call the local
 * resolve(), which turns a library failure into invalidPath. Failures are returned as results, and
 * the call itself is not rejected here.
 */
#include "FilesystemPlugin/FilesystemLocationResolver.h"

#include "FilesystemPlugin/FilesystemCallOptions.h"
#include "bridge/BridgeCall.h"

using filesystem::getSearchPath;

namespace {

platform::Result<platform::URL, FilesystemError> resolve(const FilesystemService& service, const std::string& path,
                                                         const TAVFILESearchPath& searchPath) {
  auto url = service.files().getFileURL(path, searchPath);
  // The path is reported as the caller wrote it, since there is no URL to name.
  if (!url.ok()) return platform::fail(FilesystemError::invalidPath(path, std::move(url).error()));
  return std::move(url).value();
}

}  // namespace

platform::Result<platform::URL, FilesystemError> FilesystemLocationResolver::resolveSinglePath(
    const bridge::BridgeCall& call, TAVFileMethod method) const {
  auto path = call.getString("path");
  if (!path) return platform::fail(FilesystemError::invalidInput(method));
  return resolve(service, *path, getSearchPath(call, "directory"));
}

platform::Result<FilesystemLocationResolver::DualPaths, FilesystemError> FilesystemLocationResolver::resolveDualPaths(
    const bridge::BridgeCall& call, TAVFileMethod method) const {
  auto from = call.getString("from");
  auto to = call.getString("to");
  if (!from || !to) return platform::fail(FilesystemError::invalidInput(method));
  TAVFILESearchPath fromSearchPath = getSearchPath(call, "directory");
  // The source's search path is the fallback, so a rename giving only "directory" stays within
  // that directory.
  TAVFILESearchPath toSearchPath = getSearchPath(call, "toDirectory", fromSearchPath);
  auto source = resolve(service, *from, fromSearchPath);
  // Returning here means that when both paths are bad, only the source is reported.
  if (!source.ok()) return platform::fail(std::move(source).error());
  auto destination = resolve(service, *to, toSearchPath);
  if (!destination.ok()) return platform::fail(std::move(destination).error());
  return DualPaths{std::move(source).value(), std::move(destination).value()};
}
