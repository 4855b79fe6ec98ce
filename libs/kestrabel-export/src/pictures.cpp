/*
 * Turns candidates' images, audio waveforms and video stills into data URLs that an HTML report
 * can carry inside itself. Each picture is identified by its leading bytes, decoded through a
 * PictureCodec, shrunk when too large and charged to a shared PictureBudget before it is embedded.
 * A picture that cannot be shown becomes a PictureRefusal in the same list, and picture_html
 * renders that as a sentence where the image would have been. The budget and the media list are
 * passed by reference and carry over from one gathering pass to the next.
 */
#include "kestrabel/export/pictures.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrabel/export/html.hpp"

namespace kestrabel::exporting {

namespace {

// Widest a fitted picture may be, and also the exact width of a drawn waveform.
constexpr std::uint32_t kColumnWidth = 732;
constexpr std::uint32_t kCandidateHeight = 921;

enum class Kind { png, jpeg, gif, webp, tiff, dds, bmp, ico, radiance, avif, exr, qoi, pnm, farbfeld, none };

// Checks the length before comparing, so a file shorter than the signature simply does not match.
bool starts(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  if (bytes.size() < at + text.size()) return false;
  return std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

Kind identify(std::span<const std::uint8_t> b) {
  if (starts(b, 0, "\x89PNG\r\n\x1a\n")) return Kind::png;
  if (starts(b, 0, "\xff\xd8\xff")) return Kind::jpeg;
  if (starts(b, 0, "GIF89a") || starts(b, 0, "GIF87a")) return Kind::gif;
  if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return Kind::webp;
  // Signatures with zero bytes need an explicit length, since a view made from a plain literal
  // would stop at the first zero and match far too much.
  if (starts(b, 0, std::string_view("MM\0*", 4)) || starts(b, 0, std::string_view("II*\0", 4))) return Kind::tiff;
  if (starts(b, 0, "DDS ")) return Kind::dds;
  if (starts(b, 0, "BM")) return Kind::bmp;
  if (starts(b, 0, std::string_view("\0\0\1\0", 4))) return Kind::ico;
  if (starts(b, 0, "#?RADIANCE")) return Kind::radiance;
  if (starts(b, 0, std::string_view("\0\0", 2)) && starts(b, 4, "ftypavif")) return Kind::avif;
  if (starts(b, 0, "\x76\x2f\x31\x01")) return Kind::exr;
  if (starts(b, 0, "qoif")) return Kind::qoi;
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return Kind::pnm;
  if (starts(b, 0, "farbfeld")) return Kind::farbfeld;
  return Kind::none;
}

// Weight of a sample at distance x from the point being computed. It is 1 at 0 and 0 at each other
// whole distance, and slightly negative between 1 and 2: cubic(1.5) is -0.0625. Results can
// therefore overshoot the input range.
double cubic(double x) {
  // Catmull-Rom: the cubic with B = 0, C = 0.5.
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// One pass along one axis: `count` lines of `from` samples become `to`.
std::vector<float> resample_axis(const std::vector<float>& in, std::size_t lines, std::size_t from, std::size_t to,
                                 std::size_t stride, std::size_t step, int channels, std::size_t out_stride,
                                 std::size_t out_step) {
  // The strides let one routine serve both directions: a sample sits at line * stride + i * step +
  // channel, so rows and columns differ only in which of the two is larger. Both from and to must
  // be at least 1.
  std::vector<float> out(lines * to * static_cast<std::size_t>(channels));
  const double scale = static_cast<double>(from) / static_cast<double>(to);
  // When shrinking, the kernel is stretched by the scale so that every source sample contributes.
  // Going from 8 to 4 samples gives scale 2 and support 4; output 0 is centred at 0.5 and reads
  // positions -3 to 4, with the negative ones clamped to sample 0.
  const double support = scale > 1 ? 2 * scale : 2;
  for (std::size_t o = 0; o < to; ++o) {
    const double center = (static_cast<double>(o) + 0.5) * scale - 0.5;
    const auto first = static_cast<std::ptrdiff_t>(std::floor(center - support)) + 1;
    const auto last = static_cast<std::ptrdiff_t>(std::floor(center + support));
    std::vector<std::pair<std::size_t, double>> weights;
    double total = 0;
    for (std::ptrdiff_t i = first; i <= last; ++i) {
      const double w = cubic((static_cast<double>(i) - center) / (scale > 1 ? scale : 1));
      if (w == 0) continue;
      const auto clamped = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(from) - 1));
      weights.emplace_back(clamped, w);
      total += w;
    }
    // Dividing by the total makes the weights add up to 1, so an area of flat colour keeps its
    // value.
    for (auto& w : weights) w.second /= total;
    for (std::size_t line = 0; line < lines; ++line) {
      for (int c = 0; c < channels; ++c) {
        double sum = 0;
        for (const auto& [i, w] : weights) sum += w * in[line * stride + i * step + static_cast<std::size_t>(c)];
        out[line * out_stride + o * out_step + static_cast<std::size_t>(c)] = static_cast<float>(sum);
      }
    }
  }
  return out;
}

// Never returns 0: a picture 4000 wide and 2 high shrinks to 732 by 1, where plain rounding would
// leave no rows.
std::uint32_t scaled(std::uint32_t size, double r) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(static_cast<double>(size) * r)));
}

std::optional<PreparedPicture> fit_report_picture(PictureCodec& codec, const Pixels& picture, std::uint32_t max_height,
                                                  bool jpeg) {
  Pixels fitted;
  if (picture.width > kColumnWidth || picture.height > max_height) {
    // The smaller ratio satisfies both limits and keeps the proportions. A 1464 by 1000 picture
    // with a height limit of 921 gets min(0.5, 0.921) and becomes 732 by 500. Pictures within both
    // limits are never enlarged.
    const double r = std::min(static_cast<double>(kColumnWidth) / picture.width,
                              static_cast<double>(max_height) / picture.height);
    fitted = resize_catmull_rom(picture, scaled(picture.width, r), scaled(picture.height, r));
  } else {
    fitted = picture;
  }
  auto bytes = jpeg ? codec.encode_jpeg(fitted, 75) : codec.encode_png(fitted);
  if (!bytes) return std::nullopt;
  return PreparedPicture{std::move(*bytes), jpeg ? "image/jpeg" : "image/png", fitted.width, fitted.height};
}

PreparedPicture unchanged(std::span<const std::uint8_t> bytes, const char* mime, const Pixels& decoded) {
  return PreparedPicture{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), mime, decoded.width, decoded.height};
}

}  // namespace

// Resizes in two passes, one per axis, holding floats in between so that rounding happens only
// once, at the end.
Pixels resize_catmull_rom(const Pixels& picture, std::uint32_t width, std::uint32_t height) {
  const auto c = static_cast<std::size_t>(picture.channels);
  const std::size_t w = picture.width;
  const std::size_t h = picture.height;
  std::vector<float> in(picture.data.begin(), picture.data.end());
  // Across, then down.
  auto across = resample_axis(in, h, w, width, w * c, c, picture.channels, width * c, c);
  auto down = resample_axis(across, width, h, height, c, width * c, picture.channels, c, width * c);
  Pixels out{width, height, picture.channels, std::vector<std::uint8_t>(down.size())};
  for (std::size_t i = 0; i < down.size(); ++i) {
    // The kernel's negative weights can push a value below 0 or above 255 near sharp edges.
    // Without the clamp the conversion to a byte would wrap and turn a bright edge dark.
    out.data[i] = static_cast<std::uint8_t>(std::clamp(std::lround(down[i]), 0L, 255L));
  }
  return out;
}

// Decides whether a file is embedded as it is, re-encoded or refused. Formats are told by content,
// not by file name, and those known to be unsupported are refused by name before any decoding.
Prepared prepare_report_picture(PictureCodec& codec, std::span<const std::uint8_t> bytes, std::uint32_t max_height) {
  using Refusal = PictureRefusal;
  const Kind kind = identify(bytes);
  if (kind == Kind::none) {
    // Files of this family state their brand in the four bytes after "ftyp", which is enough to
    // name the format in the refusal. Other unknown content gets a refusal without a name.
    if (bytes.size() >= 12 && starts(bytes, 4, "ftyp")) {
      const std::string brand(reinterpret_cast<const char*>(bytes.data()) + 8, 4);
      if (brand == "avis" || brand == "avif") return Refusal{Refusal::Kind::format, "AVIF"};
      if (brand == "mif1" || brand == "msf1") return Refusal{Refusal::Kind::format, "HEIF"};
      for (const char* heic : {"hevc", "hevx", "heic", "heim", "heis", "heix"}) {
        if (brand == heic) return Refusal{Refusal::Kind::format, "HEIC"};
      }
    }
    return Refusal{};
  }
  if (kind == Kind::dds) return Refusal{Refusal::Kind::format, "DDS"};
  auto decoded = codec.decode(bytes);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return Refusal{};
  const auto w = decoded->width;
  const auto h = decoded->height;
  if (kind == Kind::png || kind == Kind::jpeg) {
    const bool jpeg = kind == Kind::jpeg;
    const char* mime = jpeg ? "image/jpeg" : "image/png";
    // Slightly oversized pictures are left alone. With a height limit of 921 the slack is 230, so
    // a PNG of 900 by 1151 keeps its original bytes although it exceeds the column width.
    if (w < 916 && h <= max_height + max_height / 4) return unchanged(bytes, mime, *decoded);
    auto fitted = fit_report_picture(codec, *decoded, max_height, jpeg);
    // A failed or no smaller re-encoding falls back to the original file, which is already in a
    // format the report can carry.
    if (!fitted || fitted->bytes.size() >= bytes.size()) return unchanged(bytes, mime, *decoded);
    return std::move(*fitted);
  }
  // These keep their bytes at any size. Decoding still matters, as it shows that the file can be
  // read and supplies the dimensions.
  if (kind == Kind::gif || kind == Kind::webp) {
    return unchanged(bytes, kind == Kind::gif ? "image/gif" : "image/webp", *decoded);
  }
  // The remaining formats become PNG even when they are small enough, so here a failed encoding
  // has no original to fall back on.
  auto fitted = fit_report_picture(codec, *decoded, max_height, false);
  if (!fitted) return Refusal{};
  return std::move(*fitted);
}

// Draws peaks as vertical bars mirrored around the middle of a transparent canvas. Each column
// picks one peak: 1464 peaks show every second one, and 366 peaks fill two columns each.
Pixels draw_waveform(const std::vector<float>& peaks) {
  Pixels canvas{kColumnWidth, 120, 4, std::vector<std::uint8_t>(kColumnWidth * 120 * 4, 0)};
  const std::size_t n = std::max<std::size_t>(peaks.size(), 1);
  for (std::size_t x = 0; x < kColumnWidth; ++x) {
    const std::size_t i = x * n / kColumnWidth;
    float peak = i < peaks.size() ? peaks[i] : 0.0f;
    // Clamping would let NaN through, and converting it to a row number would be undefined.
    if (std::isnan(peak)) peak = 0;
    const double v = std::clamp(static_cast<double>(peak), 0.0, 1.0);
    // The minimum keeps silence visible: a peak of 0 fills rows 59 and 60. A full peak gives 58
    // and fills rows 2 to 117, leaving a small margin.
    const double half = std::max(v * 58, 0.5);
    const auto top = static_cast<std::size_t>(std::clamp(std::floor(60 - half), 0.0, 120.0));
    const auto bottom = static_cast<std::size_t>(std::clamp(std::ceil(60 + half), 0.0, 120.0));
    for (std::size_t y = top; y < bottom; ++y) {
      std::uint8_t* p = canvas.data.data() + (y * kColumnWidth + x) * 4;
      p[0] = 74;
      p[1] = 69;
      p[2] = 61;
      p[3] = 255;
    }
  }
  return canvas;
}

std::string base64_data_url(std::span<const std::uint8_t> bytes, std::string_view mime) {
  std::string out = "data:" + std::string(mime) + ";base64,";
  // The reported length counts the terminating zero, so the buffer has room for what sodium
  // writes.
  const std::size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string encoded(length, '\0');
  sodium_bin2base64(encoded.data(), length, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(length - 1);  // the terminating zero
  return out + encoded;
}

// Charges the base64 length, not the file size: 10 bytes cost 16. The first picture that does not
// fit closes the budget for good, so a smaller one later is refused as well.
bool take_from_budget(PictureBudget& budget, std::size_t size) {
  const std::uint64_t cost = 4 * ((static_cast<std::uint64_t>(size) + 2) / 3);
  if (budget.reached || cost > budget.remaining) {
    budget.reached = true;
    return false;
  }
  budget.remaining -= cost;
  return true;
}

namespace {

MediaEntry embedded_or_refused(const Prepared& prepared, PictureBudget& budget, std::string kind) {
  if (const auto* refusal = std::get_if<PictureRefusal>(&prepared)) return {*refusal, std::move(kind)};
  const auto& picture = std::get<PreparedPicture>(prepared);
  if (!take_from_budget(budget, picture.bytes.size())) return {PictureRefusal{PictureRefusal::Kind::budget, {}}, std::move(kind)};
  return {base64_data_url(picture.bytes, picture.mime), std::move(kind)};
}

const PictureRefusal kBudget{PictureRefusal::Kind::budget, {}};

}  // namespace

// Handles either the primary items or all the others, depending on pass, and appends to what media
// already holds. Running the primary pass first gives those items first claim on the budget and
// the first places in each candidate's entries.
void gather_member_media(PictureCodec& codec, const std::vector<const store::Candidate*>& members,
                         const ReportInput& input, MediaPass pass, PictureBudget& budget,
                         std::vector<MemberMedia>& media) {
  for (const auto* candidate : members) {
    std::vector<MediaEntry> entries;
    for (const auto& item : candidate->media) {
      const bool primary = item.role == records::MediaRole::Primary;
      if (primary != (pass == MediaPass::primary)) continue;
      if (item.kind == records::MediaKind::Image) {
        // Checked before the file is read, so that no reading or decoding is spent on pictures
        // that would be refused anyway.
        if (budget.reached) {
          entries.push_back({kBudget, "image"});
          continue;
        }
        const std::string& file = item.preview ? *item.preview : item.path;
        std::optional<std::vector<std::uint8_t>> bytes;
        if (!file.empty() && !item.missing) bytes = codec.read_file(file);
        if (!bytes) {
          entries.push_back({PictureRefusal{}, "image"});
          continue;
        }
        entries.push_back(embedded_or_refused(prepare_report_picture(codec, *bytes, kCandidateHeight), budget, "image"));
      } else if (item.kind == records::MediaKind::Audio) {
        auto wave = std::find_if(input.waveforms.begin(), input.waveforms.end(),
                                 [&](const auto& w) { return w.first == item.path; });
        // No waveform at all means no entry, whereas an empty waveform is reported as a refusal
        // just below.
        if (wave == input.waveforms.end()) continue;
        if (budget.reached) {
          entries.push_back({kBudget, "audio"});
          continue;
        }
        if (wave->second.empty()) {
          entries.push_back({PictureRefusal{}, "audio"});
          continue;
        }
        auto png = codec.encode_png(draw_waveform(wave->second));
        if (!png) {
          entries.push_back({PictureRefusal{}, "audio"});
          continue;
        }
        entries.push_back(embedded_or_refused(PreparedPicture{std::move(*png), "image/png", kColumnWidth, 120}, budget, "audio"));
      } else if (item.kind == records::MediaKind::Video) {
        auto still = std::find_if(input.pictures.begin(), input.pictures.end(),
                                  [&](const auto& p) { return p.first == item.path; });
        if (still == input.pictures.end()) continue;
        if (budget.reached) {
          entries.push_back({kBudget, "video"});
          continue;
        }
        entries.push_back(embedded_or_refused(prepare_report_picture(codec, still->second, kCandidateHeight), budget, "video"));
      }
    }
    if (entries.empty()) continue;
    // Looks for the record an earlier pass may have made for this candidate, so that both passes
    // end up in one entry list.
    auto found = std::find_if(media.begin(), media.end(), [&](const auto& m) { return m.candidate == candidate->id; });
    if (found == media.end()) {
      media.push_back({candidate->id, {}});
      // Set again after the push_back, which may have moved the elements and made the old iterator
      // invalid.
      found = media.end() - 1;
    }
    for (auto& e : entries) found->entries.push_back(std::move(e));
  }
}

// Renders one entry, as an image or as the reason for its absence. Entries after the first get the
// thumbnail class, and with several entries each is wrapped in a figure captioned by its kind. The
// kind is inserted unescaped, so it must stay plain text like the literals used when gathering.
std::string picture_html(bool several, std::size_t index, const MediaEntry& entry) {
  std::string inner;
  if (const auto* url = std::get_if<std::string>(&entry.content)) {
    inner = std::string("<img") + (index > 0 ? " class=\"thumb\"" : "") + " src=\"" + *url + "\" alt=\"\" />";
  } else {
    const auto& refusal = std::get<PictureRefusal>(entry.content);
    std::string sentence;
    switch (refusal.kind) {
      case PictureRefusal::Kind::unreadable:
        sentence = "Picture not shown: the file could not be read from the disk.";
        break;
      case PictureRefusal::Kind::format:
        sentence = "Picture not shown: " + refusal.name + " is not a format this report can read. A JPEG or PNG copy would be.";
        break;
      case PictureRefusal::Kind::budget:
        // The limit is fixed text here, so it has to be changed together with the amount the
        // budget starts with.
        sentence = "Picture not shown: this report carries at most 16MB of pictures and had reached it.";
        break;
    }
    inner = "<p class=\"absent\">" + escape_html(sentence) + "</p>";
  }
  if (!several) return inner;
  return "<figure class=\"render\">" + inner + "<figcaption>" + entry.kind + "</figcaption></figure>";
}

}  // namespace kestrabel::exporting
