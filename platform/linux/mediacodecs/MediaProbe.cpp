/*
 * Reads photos through libvips and exiv2 and videos through FFmpeg, and turns their headers and
 * tags into a MediaInfo or a refusal. A photo passes from loader lookup through the format table
 * to its size, orientation and EXIF tags. A video passes through openVideo, which the video probe
 * and the poster decoder share and which picks the stream both of them read. Both also take their
 * quarter turn from displayRotation, so the reported size and the poster agree on which way is up.
 */
#include "platform/linux/mediacodecs/MediaProbe.h"

#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::media {
namespace {

using vipssupport::VipsRef;

// The codes used here are 1 for a photo format not kept, 2 for a file that is no usable video, 3
// for content that is damaged or cannot be decoded, and 4 for a photo file that cannot be opened.
PlatformError refusal(std::int64_t code, std::string description) {
  return PlatformError{mediaErrorDomain, code, std::move(description)};
}

// The log levels are global to the process, so call_once sets them a single time even when several
// threads probe at once.
void quietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both libraries would print their own warnings on standard error; the
    // library reports its refusals itself.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    av_log_set_level(AV_LOG_QUIET);
  });
}

// ---- EXIF (exiv2) -------------------------------------------------------
// exiv2 gives the tags typed (rationals as numerator/denominator pairs, the
// GPS references as text) and knows every IFD layout, so no offset of the
// TIFF structure is computed here.

std::optional<double> rationalAt(const Exiv2::ExifData& exif, const char* key, long index = 0) {
  auto found = exif.findKey(Exiv2::ExifKey(key));
  // A tag with fewer values than asked for counts as absent, so a latitude holding only degrees
  // gives nothing at index 1.
  if (found == exif.end() || found->count() <= index) return std::nullopt;
  Exiv2::Rational value = found->toRational(index);
  // A zero denominator makes the value unknown rather than infinite.
  if (value.second == 0) return std::nullopt;
  // The cast comes before the division, so 1/2 gives 0.5 and not the integer 0.
  double result = static_cast<double>(value.first) / value.second;
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

std::optional<std::string> textOf(const Exiv2::ExifData& exif, const char* key) {
  auto found = exif.findKey(Exiv2::ExifKey(key));
  if (found == exif.end() || found->count() == 0) return std::nullopt;
  std::string text = found->toString();
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  // A tag that held only padding counts as absent, which lets callers use their fallbacks.
  if (text.empty()) return std::nullopt;
  return text;
}

// Degrees must be there, while missing minutes or seconds count as zero. The values 48/1, 51/1 and
// 2772/100 give 48 + 0.85 + 0.0077 = 48.8577. The result has no hemisphere; readExif applies the
// sign from the matching Ref tag.
std::optional<double> degreesOf(const Exiv2::ExifData& exif, const char* key) {
  auto d = rationalAt(exif, key, 0), m = rationalAt(exif, key, 1), s = rationalAt(exif, key, 2);
  if (!d) return std::nullopt;
  return *d + m.value_or(0) / 60.0 + s.value_or(0) / 3600.0;
}

// "YYYY:MM:DD HH:MM:SS" and an optional "+HH:MM" offset.
std::optional<SystemTime> exifDate(const std::string& text, const std::optional<std::string>& offset) {
  int year, month, day, hour, minute, second;
  // All six numbers are required, so a blank date or one without a time gives nothing.
  if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
    return std::nullopt;
  using namespace std::chrono;
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects dates that do not exist, such as 30 February or the month 0 of an all-zero date.
  // Second 60 is let through for leap seconds and rolls over into the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0)
    return std::nullopt;
  // The clock time is first taken as if it were UTC, and it stays so when no readable offset
  // follows.
  auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  if (offset) {
    char sign = 0;
    int offsetHours = 0, offsetMinutes = 0;
    // An offset that does not have this form is ignored and does not invalidate the date.
    if (std::sscanf(offset->c_str(), "%c%2d:%2d", &sign, &offsetHours, &offsetMinutes) == 3 &&
        (sign == '+' || sign == '-') && offsetHours <= 18 && offsetMinutes < 60) {
      auto shift = hours(offsetHours) + minutes(offsetMinutes);
      // Clocks east of UTC run ahead, so their offset is subtracted: 14:30 at +02:00 is 12:30 UTC.
      local = sign == '+' ? local - shift : local + shift;
    }
  }
  return time_point_cast<system_clock::duration>(local);
}

void readExif(VipsImage* image, MediaInfo& info) {
  const void* blob = nullptr;
  size_t length = 0;
  // The blob stays the property of the image, so it is not freed here and the image must outlive
  // the decoding. Fewer than 8 bytes could not hold even a TIFF header.
  if (!vips_image_get_typeof(image, VIPS_META_EXIF_NAME) ||
      vips_image_get_blob(image, VIPS_META_EXIF_NAME, &blob, &length) != 0 || length < 8)
    return;
  auto bytes = static_cast<const Exiv2::byte*>(blob);
  // The offsets inside the TIFF data count from its own first byte, so the marker before it must
  // be skipped or the parser would read the wrong places.
  if (length >= 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0) {
    bytes += 6;
    length -= 6;
  }
  Exiv2::ExifData exif;
  try {
    Exiv2::ExifParser::decode(exif, bytes, static_cast<uint32_t>(length));

    auto original = textOf(exif, "Exif.Photo.DateTimeOriginal");
    if (original)
      info.creationDate = exifDate(*original, textOf(exif, "Exif.Photo.OffsetTimeOriginal"));
    // The general date of the file is a fallback both when the original date is missing and when
    // exifDate could not read it.
    if (!info.creationDate) {
      if (auto plain = textOf(exif, "Exif.Image.DateTime"))
        info.creationDate = exifDate(*plain, textOf(exif, "Exif.Photo.OffsetTime"));
    }

    auto latitude = degreesOf(exif, "Exif.GPSInfo.GPSLatitude");
    auto longitude = degreesOf(exif, "Exif.GPSInfo.GPSLongitude");
    // A place needs both coordinates in range. The check uses magnitudes, before the hemisphere is
    // applied.
    if (latitude && longitude && std::abs(*latitude) <= 90 && std::abs(*longitude) <= 180) {
      // The place is built in a local and assigned to info only once complete, so an exception on
      // the way cannot leave half a place. A date stored before that stays.
      Location location;
      // Without a reference tag the coordinates count as north and east.
      location.coordinate.latitude = textOf(exif, "Exif.GPSInfo.GPSLatitudeRef").value_or("N") == "S" ? -*latitude
                                                                                                       : *latitude;
      location.coordinate.longitude =
          textOf(exif, "Exif.GPSInfo.GPSLongitudeRef").value_or("E") == "W" ? -*longitude : *longitude;
      if (auto altitude = rationalAt(exif, "Exif.GPSInfo.GPSAltitude")) {
        // A reference of 1 means below sea level, so an altitude of 35 becomes -35. Without the
        // tag the altitude is taken as above it.
        auto below = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"));
        bool belowSeaLevel = below != exif.end() && below->count() > 0 && below->toLong(0) == 1;
        location.altitude = belowSeaLevel ? -*altitude : *altitude;
      }
      // The direction the camera pointed is preferred, and the direction of travel is used when
      // that tag is absent.
      auto course = rationalAt(exif, "Exif.GPSInfo.GPSImgDirection");
      if (!course) course = rationalAt(exif, "Exif.GPSInfo.GPSTrack");
      if (course && *course >= 0 && *course <= 360) location.course = *course;
      if (auto speed = rationalAt(exif, "Exif.GPSInfo.GPSSpeed"); speed && *speed >= 0) {
        std::string unit = textOf(exif, "Exif.GPSInfo.GPSSpeedRef").value_or("K");
        // M is miles per hour, N is knots, and anything else is read as kilometres per hour, so 36
        // with K gives 36 * 1000 / 3600 = 10 metres per second.
        double metresPerSecond = unit == "M" ? *speed * 1609.344 / 3600.0
                                 : unit == "N" ? *speed * 1852.0 / 3600.0
                                               : *speed * 1000.0 / 3600.0;
        location.speed = metresPerSecond;
      }
      info.location = location;
    }
  } catch (const std::exception&) {
    // Unreadable metadata leaves the photo without a date and a place.
  }
}

struct ImageFormat {
  const char* loaderPart;  // a part of the loader's name
  const char* mimeType;
  const char* extension;
};

// The loader parts must be lower case, because probeImageFile lowers the loader's name before it
// searches for them. The heif row describes HEIC; AVIF shares that loader and is told apart
// afterwards.
constexpr ImageFormat imageFormats[] = {
    {"jpeg", "image/jpeg", "jpg"}, {"png", "image/png", "png"},   {"heif", "image/heic", "heic"},
    {"webp", "image/webp", "webp"}, {"gif", "image/gif", "gif"}, {"tiff", "image/tiff", "tiff"},
};

// ---- Video (FFmpeg) -----------------------------------------------------

struct FormatCloser {
  // avformat_close_input takes the address of a pointer and sets it to null; here that is the
  // parameter's own copy.
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;

// On success streamIndex names a video stream with a known size. Streams belong to the returned
// context, so callers must keep it alive for as long as they use one.
Result<FormatContext> openVideo(const std::string& path, int& streamIndex) {
  quietLibraries();
  AVFormatContext* raw = nullptr;
  int status = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  // A failed open leaves no context to close, which is why raw is handed to the owner only after
  // this check.
  if (status < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return fail(refusal(2, std::string("not a video: ") + text));
  }
  FormatContext context(raw);
  // This reads ahead into the file to fill in stream details that some formats do not state in
  // their header. The size check below depends on it.
  if (avformat_find_stream_info(context.get(), nullptr) < 0)
    return fail(refusal(2, "not a video: its streams cannot be read"));
  std::string formatName = context->iformat->name ? context->iformat->name : "";
  // FFmpeg opens still images too (as one-frame streams); those are photos.
  if (formatName.find("image") != std::string::npos || formatName.find("_pipe") != std::string::npos)
    return fail(refusal(2, "not a video: the file is a still image"));
  streamIndex = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // Cover art in a sound file is listed as a video stream too, and the attached-picture flag tells
  // it apart.
  if (streamIndex < 0 || (context->streams[streamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC))
    return fail(refusal(2, "not a video: the file has no video stream"));
  auto* parameters = context->streams[streamIndex]->codecpar;
  if (parameters->width <= 0 || parameters->height <= 0)
    return fail(refusal(2, "not a video: the video stream has no picture size"));
  return context;
}

// Clockwise degrees the frames are turned for display, from the display
// matrix or, in older files, the "rotate" tag.
int displayRotation(AVStream* stream) {
  double counterClockwise = 0;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // The matrix has nine 32-bit entries, 36 bytes, and a shorter block is not read. The tag is
  // consulted only when there is no usable block.
  if (matrix && size >= 9 * sizeof(int32_t)) {
    counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // A matrix without a meaningful rotation gives NaN, which lround could not turn into a defined
    // number.
    if (std::isnan(counterClockwise)) counterClockwise = 0;
  } else if (auto* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
    // The tag counts clockwise, so it is negated to go through the same steps as the matrix angle.
    counterClockwise = -std::strtod(tag->value, nullptr);
  }
  long clockwise = std::lround(-counterClockwise);
  // The remainder keeps its sign in C++, so -90 has to be lifted by 360 to become 270.
  clockwise = ((clockwise % 360) + 360) % 360;
  // Rounds to the nearest quarter turn: 88 becomes 90, and 350 becomes 360 and then 0. The callers
  // rely on getting only 0, 90, 180 or 270.
  clockwise = (clockwise + 45) / 90 * 90 % 360;
  return static_cast<int>(clockwise);
}

std::optional<std::string> locationTag(AVDictionary* metadata) {
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with the ignore-suffix flag matches each entry in turn, and passing the previous
  // entry moves the search on.
  while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = entry->key;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto dot = key.rfind('.');
    std::string last = dot == std::string::npos ? key : key.substr(dot + 1);
    // Containers name this tag differently. Plain "location", a dotted key ending in
    // "location.ISO6709" and a language form such as "location-eng" all match, and the first hit
    // wins.
    if (key == "location" || last == "iso6709" || last == "location" || key.rfind("location-", 0) == 0)
      return std::string(entry->value);
  }
  return std::nullopt;
}

}  // namespace

// strtod stops at the next sign, so "+48.8577+002.2950+035.000/" splits into 48.8577, 2.295 and 35
// without separators. Whatever follows the altitude is ignored.
std::optional<Location> parseISO6709(const std::string& text) {
  // Sign-led decimal degrees: ±DD.D±DDD.D[±AAA.A][CRS...]/
  const char* cursor = text.c_str();
  auto number = [&](double& out) {
    // The sign is what marks the start of a number here. Without this check strtod would also take
    // unsigned digits or leading spaces.
    if (*cursor != '+' && *cursor != '-') return false;
    char* end = nullptr;
    out = std::strtod(cursor, &end);
    // strtod also reads words such as "inf" and "nan" as numbers, so the result must be checked
    // for being finite.
    if (end == cursor || !std::isfinite(out)) return false;
    // The cursor moves only after a good number, so a failed attempt consumes nothing.
    cursor = end;
    return true;
  };
  Location location;
  if (!number(location.coordinate.latitude) || !number(location.coordinate.longitude)) return std::nullopt;
  if (std::abs(location.coordinate.latitude) > 90 || std::abs(location.coordinate.longitude) > 180)
    return std::nullopt;
  double altitude = 0;
  // The altitude is optional: at a closing slash number() returns false and the point is kept
  // without one.
  if (number(altitude)) location.altitude = altitude;
  return location;
}

Result<MediaInfo> probeImageFile(const std::string& path) {
  vipssupport::ensureStarted();
  quietLibraries();
  auto source = vipssupport::openSource(path);
  // openSource leaves the reason in errno, so no call that could change errno may come before this
  // use.
  if (!source) return fail(refusal(4, "cannot be read: " + PlatformError::fromErrno(errno).description));
  const char* loader = vips_foreign_find_load_source(source.get());
  if (!loader) {
    // The text is dropped on purpose; left in libvips' buffer, it would turn up in the message of
    // a later, unrelated failure.
    vipssupport::takeError();
    return fail(refusal(1, "not a photo in a format the library reads"));
  }
  std::string loaderName = loader;
  std::transform(loaderName.begin(), loaderName.end(), loaderName.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const ImageFormat* format = nullptr;
  for (const auto& candidate : imageFormats)
    if (loaderName.find(candidate.loaderPart) != std::string::npos) format = &candidate;
  // libvips may have a loader for other kinds of file, and those are refused here as well.
  if (!format) return fail(refusal(1, "not a photo in a format the library reads"));

  // Opening reads the header, and nothing below asks for pixels, so the image data is not decoded.
  VipsRef image(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!image) return fail(refusal(3, "the photo is damaged: " + vipssupport::takeError()));

  MediaInfo info;
  info.mediaType = AssetMediaType::image;
  info.uniformType = format->mimeType;
  info.fileExtension = format->extension;
  // HEIC and AVIF share a container and a loader, and only the compression field separates them.
  // If it is missing or not "av1", the photo stays HEIC.
  if (std::string(format->loaderPart) == "heif") {
    const char* compression = nullptr;
    if (vips_image_get_typeof(image.get(), "heif-compression") &&
        vips_image_get_string(image.get(), "heif-compression", &compression) == 0 && compression &&
        std::string(compression) == "av1") {
      info.uniformType = "image/avif";
      info.fileExtension = "avif";
    }
  }
  info.orientation = std::clamp(vips_image_get_orientation(image.get()), 1, 8);
  info.pixelWidth = vips_image_get_width(image.get());
  info.pixelHeight = vips_image_get_height(image.get());
  // Orientations 5 to 8 include a quarter turn, so a photo stored as 4000 by 3000 with orientation
  // 6 is reported as 3000 by 4000.
  if (info.orientation >= 5) std::swap(info.pixelWidth, info.pixelHeight);
  readExif(image.get(), info);
  return info;
}

Result<MediaInfo> probeVideoFile(const std::string& path) {
  int streamIndex = -1;
  auto opened = openVideo(path, streamIndex);
  if (!opened) return fail(std::move(opened).error());
  // Both pointers are borrowed from opened, which closes the file when the function returns.
  AVFormatContext* context = opened->get();
  AVStream* stream = context->streams[streamIndex];

  MediaInfo info;
  info.mediaType = AssetMediaType::video;
  std::string formatName = context->iformat->name;
  auto* brand = av_dict_get(context->metadata, "major_brand", nullptr, 0);
  // FFmpeg gives one comma-separated name list for the whole MP4 and QuickTime family, so the name
  // cannot tell them apart. The major brand does: one starting with "qt" means QuickTime, and a
  // missing brand means MP4.
  if (formatName.find("mp4") != std::string::npos || formatName.find("mov") != std::string::npos) {
    bool quickTime = brand && std::string(brand->value).rfind("qt", 0) == 0;
    info.uniformType = quickTime ? "video/quicktime" : "video/mp4";
    info.fileExtension = quickTime ? "mov" : "mp4";
  } else if (formatName.find("matroska") != std::string::npos) {
    auto* doctype = av_dict_get(context->metadata, "doctype", nullptr, 0);
    bool webm = doctype && std::string(doctype->value) == "webm";
    info.uniformType = webm ? "video/webm" : "video/x-matroska";
    info.fileExtension = webm ? "webm" : "mkv";
  } else if (formatName == "avi") {
    info.uniformType = "video/x-msvideo";
    info.fileExtension = "avi";
  } else if (formatName == "mpegts") {
    info.uniformType = "video/mp2t";
    info.fileExtension = "ts";
  } else {
    // The first name of the list serves as both type and extension. Without a comma, find gives
    // npos and substr keeps the whole name.
    info.uniformType = "video/" + formatName.substr(0, formatName.find(','));
    info.fileExtension = formatName.substr(0, formatName.find(','));
  }

  // The container counts in AV_TIME_BASE units, so 12500000 is 12.5 seconds. The stream counts in
  // its own time base, so 450000 at 1/90000 is 5 seconds. If neither is known, the duration is
  // left as it was.
  if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
    info.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
  else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    info.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);

  info.rotation = displayRotation(stream);
  info.pixelWidth = stream->codecpar->width;
  info.pixelHeight = stream->codecpar->height;
  // Of the four possible rotations only 90 and 270 leave 90 here, so a 1920 by 1080 stream turned
  // by either is reported as 1080 by 1920.
  if (info.rotation % 180 == 90) std::swap(info.pixelWidth, info.pixelHeight);

  auto* created = av_dict_get(context->metadata, "creation_time", nullptr, 0);
  if (!created) created = av_dict_get(stream->metadata, "creation_time", nullptr, 0);
  int64_t microseconds = 0;
  // The final 0 asks for a date rather than a duration, which gives microseconds since the Unix
  // epoch. A date that cannot be parsed leaves creationDate unset.
  if (created && av_parse_time(&microseconds, created->value, 0) == 0)
    info.creationDate = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::microseconds(microseconds)));
  auto where = locationTag(context->metadata);
  if (!where) where = locationTag(stream->metadata);
  if (where) info.location = parseISO6709(*where);
  return info;
}

// Feeds packets to the decoder until one frame comes out, converts it to packed RGB, copies it
// into a libvips image and turns it upright.
Result<vipssupport::VipsRef> decodePosterFrame(const std::string& path) {
  vipssupport::ensureStarted();
  int streamIndex = -1;
  auto opened = openVideo(path, streamIndex);
  if (!opened) return fail(std::move(opened).error());
  AVFormatContext* context = opened->get();
  AVStream* stream = context->streams[streamIndex];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return fail(refusal(3, "the video's codec is not available"));
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  // The stream's parameters must be copied in before the decoder opens, since they carry setup
  // data that many codecs need.
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return fail(refusal(3, "the video's decoder cannot start"));
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });

  bool decoded = false;
  bool flushed = false;
  // A first picture comes within a few packets; the bound keeps a damaged
  // file from being read to its end.
  for (int packets = 0; !decoded && packets < 2000; ++packets) {
    int status = av_read_frame(context, packet.get());
    // At the end of the file a null packet, sent once, makes the decoder release frames it was
    // holding back. If that yields nothing, the next failed read ends the loop.
    if (status < 0) {
      if (flushed) break;
      avcodec_send_packet(decoder.get(), nullptr);
      flushed = true;
    } else {
      bool ours = packet->stream_index == streamIndex;
      // The result is not checked, so a packet the decoder rejects is passed over and the next one
      // is tried.
      if (ours) avcodec_send_packet(decoder.get(), packet.get());
      // The packet's data must be released before the next read reuses it, also when it belongs to
      // another stream.
      av_packet_unref(packet.get());
      // The decoder got nothing new, so there is no frame to ask for. Such packets still count
      // towards the bound.
      if (!ours) continue;
    }
    // A non-zero status usually means that the decoder needs more input, so the loop reads on.
    if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) decoded = true;
  }
  if (!decoded) return fail(refusal(3, "the video has no picture that can be decoded"));

  int width = frame->width, height = frame->height;
  // Source and target have the same size; only the pixel format changes.
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> scaler(
      sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_RGB24,
                     SWS_BILINEAR, nullptr, nullptr, nullptr),
      sws_freeContext);
  if (!scaler) return fail(refusal(3, "the video's pictures cannot be converted"));
  // The cast makes the whole product size_t, since a large frame could overflow int.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  // Rows are packed without padding, as libvips expects of a memory image: 1920 pixels take 5760
  // bytes.
  int strides[4] = {width * 3, 0, 0, 0};
  sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides);

  // The copy makes the image independent of rgb, which is freed on return.
  VipsRef picture(vips_image_new_from_memory_copy(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR));
  if (!picture) return fail(refusal(3, "the video's picture cannot be stored: " + vipssupport::takeError()));
  picture.get()->Type = VIPS_INTERPRETATION_sRGB;  // a fresh image of ours alone
  int rotation = displayRotation(stream);
  if (rotation != 0) {
    VipsRef turned;
    // vips_rot turns clockwise, as displayRotation counts, and after 0, 90 and 180 only 270 is
    // left.
    VipsAngle angle = rotation == 90 ? VIPS_ANGLE_D90 : rotation == 180 ? VIPS_ANGLE_D180 : VIPS_ANGLE_D270;
    if (vips_rot(picture.get(), turned.out(), angle, nullptr) != 0)
      return fail(refusal(3, "the video's picture cannot be turned: " + vipssupport::takeError()));
    picture = std::move(turned);
  }
  return picture;
}

}  // namespace platform::media
