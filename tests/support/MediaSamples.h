// MediaSamples: small real photos, videos and sounds made for a test by the
// system's own tools (vips, ffmpeg, exiftool), so that the photo library
// reads files a camera could have written.
//
// Every function writes into `folder` and returns the file's path, or ""
// when the tool failed (a test then fails or skips, as it sees fit).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A still image of that size in the format of the name's extension (jpg,
// png, heic, ...); `shade` (0..255) makes images of one size differ.
std::string makeImage(const std::string& folder, const std::string& name, int width, int height, int shade = 128);
// An H.264 video in an MP4 (or MOV, by the name's extension) of that length.
std::string makeVideo(const std::string& folder, const std::string& name, double seconds, int width = 64,
                      int height = 48);
// A second of silence as 16-bit PCM WAV.
std::string makeWav(const std::string& folder, const std::string& name);

// Metadata a camera writes into a photo.
struct PhotoMetadata {
  std::string path;
  std::optional<std::string> dateTimeOriginal;  // "2024:03:05 14:07:09"
  std::optional<double> latitude, longitude, altitude;
};
// Writes the metadata into the files, all in one run of exiftool; false when it failed.
bool writeMetadata(const std::vector<PhotoMetadata>& photos);

// Runs a program (searched on PATH) with arguments, output discarded; its exit status.
int runTool(const std::vector<std::string>& argv);

}  // namespace testsupport
