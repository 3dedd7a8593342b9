/*
 * Delegates to whichever error is held: library kinds build their own message, while a platform
 * error supplies its stored description.
 */
#include "TAVFilesystemLib/TAVFILEFailure.h"
#include "platform/Overloaded.h"

using platform::Overloaded;

std::string TAVFILEFailure::localizedDescription() const {
  // A kind added to Case needs its own lambda in this list.
  return std::visit(Overloaded{
                        [](const TAVFILEDirectoryManagerError& e) { return e.localizedDescription(); },
                        [](const TAVFILEFileManagerError& e) { return e.localizedDescription(); },
                        [](const TAVFILEChunkPublisherError& e) { return e.localizedDescription(); },
                        [](const platform::PlatformError& e) { return e.description; },
                    },
                    value_);
}
