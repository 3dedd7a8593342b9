/*
 * Derives from a stored operation the method and path that describe it, in the types mapError()
 * takes. Both functions visit the variant and change nothing.
 */
#include "FilesystemPlugin/FilesystemOperation.h"
#include "platform/Overloaded.h"

using platform::Overloaded;

namespace {

}  // namespace

TAVFileMethod FilesystemOperation::method() const {
  using M = TAVFileMethod;
  // Each alternative is listed without a catch-all, so a new operation does not compile until it
  // is given a method.
  return std::visit(Overloaded{
                        [](const ReadFile&) { return M::readFile; },
                        [](const ReadFileInChunks&) { return M::readFileInChunks; },
                        [](const Readdir&) { return M::readdir; },
                        [](const Stat&) { return M::stat; },
                        [](const GetUri&) { return M::getUri; },
                        [](const Write&) { return M::writeFile; },
                        [](const Append&) { return M::appendFile; },
                        [](const Mkdir&) { return M::mkdir; },
                        [](const Rmdir&) { return M::rmdir; },
                        [](const Delete&) { return M::deleteFile; },
                        [](const Rename&) { return M::rename; },
                        [](const Copy&) { return M::copy; },
                    },
                    value_);
}

std::string FilesystemOperation::path() const {
  // The exact overloads for Rename and Copy win over the generic one, which needs a url member
  // that these two lack. A new operation with a url is covered automatically; one without needs
  // its own line.
  return std::visit(Overloaded{
                        [](const Rename& op) { return op.source.absoluteString(); },
                        [](const Copy& op) { return op.source.absoluteString(); },
                        [](const auto& op) { return op.url.absoluteString(); },
                    },
                    value_);
}
