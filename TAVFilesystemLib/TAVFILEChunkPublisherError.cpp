/*
 * Builds the message by visiting the stored case, which must have a lambda here or the visit does
 * not compile.
 */
#include "TAVFilesystemLib/TAVFILEChunkPublisherError.h"
#include "platform/Overloaded.h"

using platform::Overloaded;

std::string TAVFILEChunkPublisherError::localizedDescription() const {
  return std::visit(Overloaded{
                        [](const CantEncodeData& e) {
                          // A raw value of "x" gives "Can't encode data using encoding .x."
                          return "Can't encode data using encoding ." + TAVFilesystemLib::rawValue(e.usingEncoding) + ".";
                        },
                        [](const NotAbleToReadFile&) { return std::string("Can't read file."); },
                    },
                    value_);
}
