/*
 * Maps an item type to its key and wraps an empty dictionary under that key.
 */
#include "TAVFilesystemLib/TAVFILEItemType.h"

namespace TAVFilesystemLib {

std::string codingKey(TAVFILEItemType type) {
  switch (type) {
    case TAVFILEItemType::directory:
      return TAVFILEItemTypeCodingKeys[0];
    case TAVFILEItemType::file:
      return TAVFILEItemTypeCodingKeys[1];
  }
  // Reached only for a value outside the enumerators.
  return {};
}

platform::AnyDictionary encode(TAVFILEItemType type) { return {{codingKey(type), platform::AnyDictionary{}}}; }

}  // namespace TAVFilesystemLib
