#include "TAVFilesystemLib/TAVFILEChunkPublisherError.h"

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string TAVFILEChunkPublisherError::localizedDescription() const {
  return std::visit(Overloaded{
                        [](const CantEncodeData& e) {
                          return "Can't encode data using encoding ." + rawValue(e.usingEncoding) + ".";
                        },
                        [](const NotAbleToReadFile&) { return std::string("Can't read file."); },
                    },
                    value_);
}
