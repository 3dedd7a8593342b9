// PluginError: a rejection of the Media plugin decided but not yet sent
// (a video's preparation collects one and sends it afterwards), with the
// plugin's four rejection codes and every message it rejects with.
//
// Every rejection carries only a message and a code: no underlying error,
// no data object.
#pragma once

#include <string>

#include "bridge/BridgeCall.h"

struct PluginError {
  std::string code;
  std::string description;

  // Rejects `call` with `description` as the message and `code` as the code.
  void send(bridge::BridgeCall& call) const { call.reject(description, code); }
  bool operator==(const PluginError&) const = default;
};

namespace media {

// Codes.
inline constexpr const char* accessDenied = "accessDenied";
inline constexpr const char* argumentError = "argumentError";
inline constexpr const char* filesystemError = "filesystemError";
inline constexpr const char* downloadError = "downloadError";

// Messages ("...: " messages are followed by a reason given at run time).
inline constexpr const char* accessDeniedMessage = "Access to photos not allowed by user";
inline constexpr const char* mustProvideNameMessage = "Must provide a name";
inline constexpr const char* unableToCreateAlbumPrefix = "Unable to create album: ";
inline constexpr const char* notImplementedMessage = "Not implemented on iOS.";
inline constexpr const char* albumNotFoundMessage = "Unable to find that album";
inline constexpr const char* albumCannotAddMessage = "Album doesn't support adding content (is this a smart album?)";
inline constexpr const char* mustProvidePathMessage = "Must provide the data path";
inline constexpr const char* unableToDownloadImageMessage = "Unable to download image from URL";
inline constexpr const char* unableToSaveImageMessage = "Unable to save image to album";
inline constexpr const char* malformedDataURIMessage = "Malformed data URI";
inline constexpr const char* unknownDataURITypePrefix = "Could not determine extension from data URI MIME type: ";
inline constexpr const char* invalidServerResponseMessage = "Invalid server response";
inline constexpr const char* noExtensionMessage = "Failed to determine file extension from MIME type or URL.";
inline constexpr const char* invalidVideoPathMessage = "Could not prepare video file (invalid path)";
inline constexpr const char* unableToSaveVideoPrefix = "Unable to save video: ";
inline constexpr const char* mustProvideIdentifierMessage = "Must provide an identifier";
inline constexpr const char* assetNotFoundMessage = "Asset with given identifier not found";
inline constexpr const char* notPhotoOrVideoMessage = "Asset type is not a photo or video.";
inline constexpr const char* noImageDataMessage = "Failed to get image data for identifier";
inline constexpr const char* imageWriteFailedMessage = "Failed to save image to disk";
inline constexpr const char* noVideoDataMessage = "Failed to get video data for identifier";
inline constexpr const char* videoReadFailedMessage = "Failed to extract video data for identifier";
inline constexpr const char* videoWriteFailedMessage = "Failed to save video to disk";
inline constexpr const char* unknownErrorText = "Unknown error";

}  // namespace media
