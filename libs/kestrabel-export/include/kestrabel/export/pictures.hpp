#pragma once

// The pictures of the HTML report: identified, decoded, fitted to the
// printed column, encoded, and kept within one budget per document; a
// picture that cannot be shown is replaced by a sentence saying so.
// Reading files and the codecs come in through PictureCodec, so this
// library itself never touches the disk.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kestrabel/export/report.hpp"

namespace kestrabel::exporting {

inline constexpr std::uint64_t kPictureBudget = 16777216;  // base64 characters per document

struct PictureBudget {
  std::uint64_t remaining = kPictureBudget;
  bool reached = false;
};

struct PreparedPicture {
  std::vector<std::uint8_t> bytes;
  std::string mime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PictureRefusal {
  enum class Kind { unreadable, format, budget };
  Kind kind = Kind::unreadable;
  std::string name;  // the format's name for Kind::format
  bool operator==(const PictureRefusal&) const = default;
};

using Prepared = std::variant<PreparedPicture, PictureRefusal>;

// 8-bit pixels, rows top to bottom: 3 channels (RGB) or 4 (RGBA).
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> data;
};

// What the report needs from outside: the file reader and the codecs.
class PictureCodec {
 public:
  virtual ~PictureCodec() = default;
  // A regular file's bytes; none for anything else (a pipe, a device, a
  // folder, a file over the decode limit) or a failed read.
  virtual std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) = 0;
  // RGB; none when it does not decode or exceeds the decode limit.
  virtual std::optional<Pixels> decode(std::span<const std::uint8_t> bytes) = 0;
  virtual std::optional<std::vector<std::uint8_t>> encode_png(const Pixels& pixels) = 0;
  virtual std::optional<std::vector<std::uint8_t>> encode_jpeg(const Pixels& pixels, int quality) = 0;
};

// Scales to exactly width x height with a Catmull-Rom (cubic) filter.
Pixels resize_catmull_rom(const Pixels& picture, std::uint32_t width, std::uint32_t height);

Prepared prepare_report_picture(PictureCodec& codec, std::span<const std::uint8_t> bytes, std::uint32_t max_height);

// A 732 x 120 RGBA picture of the peaks.
Pixels draw_waveform(const std::vector<float>& peaks);

// "data:{mime};base64,{bytes}".
std::string base64_data_url(std::span<const std::uint8_t> bytes, std::string_view mime);

struct MediaEntry {
  std::variant<std::string, PictureRefusal> content;  // a data URL, or why not
  std::string kind;                                   // "image", "audio" or "video"
};

struct MemberMedia {
  std::string candidate;
  std::vector<MediaEntry> entries;
};

enum class MediaPass { primary, other };

void gather_member_media(PictureCodec& codec, const std::vector<const store::Candidate*>& members,
                         const ReportInput& input, MediaPass pass, PictureBudget& budget,
                         std::vector<MemberMedia>& media);

std::string picture_html(bool several, std::size_t index, const MediaEntry& entry);

// Takes the base64 cost of `size` bytes from the budget; false (and the
// budget marked reached) when it does not fit.
bool take_from_budget(PictureBudget& budget, std::size_t size);

}  // namespace kestrabel::exporting
