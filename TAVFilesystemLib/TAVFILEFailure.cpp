#include "TAVFilesystemLib/TAVFILEFailure.h"

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string TAVFILEFailure::localizedDescription() const {
  return std::visit(Overloaded{
                        [](const TAVFILEDirectoryManagerError& e) { return e.localizedDescription(); },
                        [](const TAVFILEFileManagerError& e) { return e.localizedDescription(); },
                        [](const TAVFILEChunkPublisherError& e) { return e.localizedDescription(); },
                        [](const platform::PlatformError& e) { return e.description; },
                    },
                    value_);
}
