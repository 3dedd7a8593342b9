/*
 * Gives every attaching subscriber a fresh subscription built from the stored range.
 */
#include "TAVFilesystemLib/TAVFILEChunkPublisher.h"

#include "TAVFilesystemLib/TAVFILEChunkSubscription.h"

void TAVFILEChunkPublisher::receive(std::shared_ptr<TAVFILEChunkSubscriber> subscriber) {
  auto subscription =
      std::make_shared<TAVFILEChunkSubscription>(url_, chunkSize_, encoding_, offset_, length_, subscriber,
                                                 *fileManager_);
  // No reference is kept here, so later requests depend on the subscriber holding it.
  subscriber->receive(std::move(subscription));
}
