/*
 * Decides from a collection's kind alone which edits it accepts: a smart album refuses them all, a
 * folder takes no assets directly, and only a plain album allows deleteContent, which a shared
 * album refuses.
 */
#include "platform/PhotoAsset.h"

namespace platform {

bool Collection::canPerformEditOperation(CollectionEditOperation operation) const {
  switch (operation) {
    case CollectionEditOperation::addContent:
    case CollectionEditOperation::removeContent:
      return kind == CollectionKind::album || kind == CollectionKind::sharedAlbum;
    case CollectionEditOperation::createContent:
      // A folder takes new collections; an album takes new assets.
      return kind != CollectionKind::smartAlbum;
    case CollectionEditOperation::rename:
    case CollectionEditOperation::deleteItself:
      return kind != CollectionKind::smartAlbum;
    case CollectionEditOperation::deleteContent:
      return kind == CollectionKind::album;
  }
  return false;
}

}  // namespace platform
