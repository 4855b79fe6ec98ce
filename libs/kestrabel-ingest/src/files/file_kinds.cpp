#include "kestrabel/ingest/files/file_kinds.hpp"

#include <array>
#include <unicode/utf8.h>

namespace kestrabel::ingest {

namespace {

bool valid_utf8(std::string_view s) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(s.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

template <std::size_t N>
bool one_of(std::string_view ext, const std::array<std::string_view, N>& list) {
  for (auto item : list) {
    if (item == ext) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 31> kImage = {
    "jpg", "jpeg", "png", "gif", "tif", "tiff", "bmp", "webp", "heic", "heif", "avif",
    "jp2", "nef", "nrw", "arw", "sr2", "srf", "srw", "cr2", "cr3", "crw", "dng",
    "raf", "orf", "pef", "rw2", "erf", "mrw", "3fr", "iiq", "x3f"};
constexpr std::array<std::string_view, 15> kAudio = {
    "wav", "mp3", "mp2", "aif", "aiff", "m4a", "m4b", "aac",
    "ogg", "oga", "caf", "mka", "flac", "opus", "alac"};
constexpr std::array<std::string_view, 13> kVideo = {
    "ts", "mp4", "mov", "m4v", "avi", "mkv", "3gp", "3g2", "mpg", "mpeg", "mts", "m2ts", "webm"};
constexpr std::array<std::string_view, 3> kText = {"txt", "md", "markdown"};
constexpr std::array<std::string_view, 7> kDocument = {"pdf",  "doc",  "docx", "rtf",
                                                       "htm",  "html", "pages"};
constexpr std::array<std::string_view, 8> kRecognisable = {"png", "jpg", "jpeg", "bmp",
                                                           "gif", "tif", "tiff", "webp"};

}  // namespace

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string& whole = path.native();
  // The last component: what follows the last separator (none after a
  // trailing separator).
  auto slash = whole.find_last_of('/');
  std::string_view name = slash == std::string::npos
                              ? std::string_view(whole)
                              : std::string_view(whole).substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!valid_utf8(ext)) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

MediaKind media_kind_for_path(const std::filesystem::path& path) {
  auto ext = file_extension(path);
  if (!ext || ext->empty()) return MediaKind::Other;
  if (one_of(*ext, kImage)) return MediaKind::Image;
  if (one_of(*ext, kAudio)) return MediaKind::Audio;
  if (one_of(*ext, kVideo)) return MediaKind::Video;
  if (one_of(*ext, kText)) return MediaKind::Text;
  if (one_of(*ext, kDocument)) return MediaKind::Document;
  return MediaKind::Other;
}

bool is_recognisable_picture(const std::filesystem::path& path) {
  auto ext = file_extension(path);
  return ext && one_of(*ext, kRecognisable);
}

}  // namespace kestrabel::ingest
