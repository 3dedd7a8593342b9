// The listing behind "getMedias": a query of the library (or of one album)
// and a small JPEG thumbnail of each asset.
//
// Options fall back to their defaults when absent or of another type:
// "quantity" 25 (0: no limit), "types" "photos" ("videos", "all", any other
// text: no media-type filter), "sort" newest first, thumbnails 256 by 256
// with aspect fill at JPEG quality 95 (divided by 100 and handed to the
// encoder unclamped; the encoder clamps). Sort keys are the library's closed
// set: a name it does not know is skipped, so no caller's text reaches the
// query, and with no usable key left the order is newest first. A key that
// an earlier descriptor already sorts by is dropped (it cannot change the
// order), so the query has at most one descriptor per key however long the
// "sort" array is. An album
// identifier that names no album lists the whole library. An asset whose
// thumbnail cannot be made is left out; a failed JPEG encoding leaves out
// only "data". The listing always resolves.
//
// Runs on the calling thread; thumbnails are requested synchronously, one at
// a time, so the answer comes from that thread too.
#pragma once

#include "bridge/BridgeCall.h"
#include "platform/ImageManager.h"
#include "platform/PhotoFetchOptions.h"
#include "platform/PhotoLibrary.h"

struct ThumbnailRequest {
  platform::Size targetSize{256, 256};
  double compressionQuality = 0.95;
  platform::ImageRequestOptions options;
};

namespace media {

// The query of the call's "quantity", "types" and "sort".
platform::PhotoFetchOptions listingFetchOptions(const bridge::BridgeCall& call);
// The thumbnail of the call's "thumbnailWidth", "thumbnailHeight" and "thumbnailQuality".
ThumbnailRequest listingThumbnailRequest(const bridge::BridgeCall& call);

// The location object of an asset; empty when it has none.
bridge::BridgeObject makeLocation(const platform::Asset& asset);

void fetchResultAssetsToJs(const bridge::BridgeCallPtr& call, platform::PhotoLibrary& library,
                           platform::ImageManager& imageManager);

}  // namespace media
