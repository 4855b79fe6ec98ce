/*
 * Holds one table that says, for each known extension, what kind of media it is, which reader
 * takes its text, its media type and its traits. Lookups go from path to extension to row:
 * file_extension cuts out and lower-cases the ending, and file_kind searches an index sorted at
 * compile time. The path questions further down are answered from that row, by name alone, without
 * opening the file. The table can stay grouped by subject, since the sort order lives in the
 * index.
 */
#include "kestrabel/ingest/files/file_kinds.hpp"

#include <algorithm>
#include <array>

#include "kestrabel/foundation/ascii.hpp"
#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::ingest {

namespace {

// Short names for the media kinds, which keep the rows of the table narrow enough to line up in
// columns.
constexpr auto IMAGE = MediaKind::Image;
constexpr auto AUDIO = MediaKind::Audio;
constexpr auto VIDEO = MediaKind::Video;
constexpr auto TEXT = MediaKind::Text;
constexpr auto DOCUMENT = MediaKind::Document;
constexpr auto OTHER = MediaKind::Other;

// One row per extension: extension, media kind, reader, media type, traits.
// clang-format off
constexpr FileKind kKinds[] = {
    // Text and documents.
    {"txt",      TEXT,     Reader::PLAIN_TEXT,      "text/plain",      OPENABLE},
    {"md",       TEXT,     Reader::PLAIN_TEXT,      "text/plain",      OPENABLE},
    {"markdown", TEXT,     Reader::PLAIN_TEXT,      "",                0},
    {"pdf",      DOCUMENT, Reader::PDF,             "application/pdf", OPENABLE},
    {"doc",      DOCUMENT, Reader::OLD_WORD,        "",                OPENABLE},
    {"docx",     DOCUMENT, Reader::DOCX,            "",                OPENABLE},
    {"rtf",      DOCUMENT, Reader::RTF,             "",                OPENABLE},
    {"htm",      DOCUMENT, Reader::HTML,            "",                WEB_PAGE},
    {"html",     DOCUMENT, Reader::HTML,            "",                WEB_PAGE},
    {"pages",    DOCUMENT, Reader::PAGES,           "",                OPENABLE},
    // Tables, records and packages: files, not media.
    {"csv",      OTHER,    Reader::PLAIN_TEXT,      "",                OPENABLE | RECORDS | SPREADSHEET},
    {"tsv",      OTHER,    Reader::PLAIN_TEXT,      "",                OPENABLE | SPREADSHEET},
    {"json",     OTHER,    Reader::NONE,            "",                OPENABLE | RECORDS},
    {"xlsx",     OTHER,    Reader::SPREADSHEET,     "",                OPENABLE | SPREADSHEET},
    {"xlsm",     OTHER,    Reader::SPREADSHEET,     "",                SPREADSHEET},
    {"xls",      OTHER,    Reader::SPREADSHEET,     "",                OPENABLE | SPREADSHEET},
    {"ods",      OTHER,    Reader::SPREADSHEET,     "",                OPENABLE | SPREADSHEET},
    {"key",      OTHER,    Reader::KEYNOTE_NUMBERS, "",                OPENABLE},
    {"numbers",  OTHER,    Reader::KEYNOTE_NUMBERS, "",                OPENABLE},
    {"text",     OTHER,    Reader::NONE,            "",                DROPPED_AS_DOCUMENT},
    // Pages and drawings the window shows as they are.
    {"xhtml",    OTHER,    Reader::NONE,            "",                WEB_PAGE},
    {"mhtml",    OTHER,    Reader::NONE,            "",                WEB_PAGE},
    {"mht",      OTHER,    Reader::NONE,            "",                WEB_PAGE},
    {"svg",      OTHER,    Reader::NONE,            "image/svg+xml",   WEB_PAGE},
    // Pictures; the camera-raw ones from nef on.
    {"jpg",      IMAGE,    Reader::PICTURE,         "image/jpeg",      OPENABLE},
    {"jpeg",     IMAGE,    Reader::PICTURE,         "image/jpeg",      OPENABLE},
    {"png",      IMAGE,    Reader::PICTURE,         "image/png",       OPENABLE},
    {"gif",      IMAGE,    Reader::PICTURE,         "image/gif",       OPENABLE},
    {"tif",      IMAGE,    Reader::PICTURE,         "",                OPENABLE},
    {"tiff",     IMAGE,    Reader::PICTURE,         "",                OPENABLE},
    {"bmp",      IMAGE,    Reader::PICTURE,         "",                OPENABLE},
    {"webp",     IMAGE,    Reader::PICTURE,         "image/webp",      OPENABLE},
    {"heic",     IMAGE,    Reader::NONE,            "",                OPENABLE},
    {"heif",     IMAGE,    Reader::NONE,            "",                OPENABLE},
    {"avif",     IMAGE,    Reader::NONE,            "",                OPENABLE},
    {"jp2",      IMAGE,    Reader::NONE,            "",                0},
    {"nef",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW | OPENABLE},
    {"nrw",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"arw",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW | OPENABLE},
    {"sr2",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"srf",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"srw",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"cr2",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW | OPENABLE},
    {"cr3",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW | OPENABLE},
    {"crw",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"dng",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW | OPENABLE},
    {"raf",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW | OPENABLE},
    {"orf",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW | OPENABLE},
    {"pef",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"rw2",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW | OPENABLE},
    {"erf",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"mrw",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"3fr",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"iiq",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    {"x3f",      IMAGE,    Reader::NONE,            "",                CAMERA_RAW},
    // Sound.
    {"wav",      AUDIO,    Reader::NONE,            "audio/wav",       OPENABLE},
    {"mp3",      AUDIO,    Reader::NONE,            "audio/mpeg",      OPENABLE},
    {"mp2",      AUDIO,    Reader::NONE,            "",                0},
    {"aif",      AUDIO,    Reader::NONE,            "",                OPENABLE},
    {"aiff",     AUDIO,    Reader::NONE,            "",                OPENABLE},
    {"m4a",      AUDIO,    Reader::NONE,            "audio/mp4",       OPENABLE},
    {"m4b",      AUDIO,    Reader::NONE,            "",                0},
    {"aac",      AUDIO,    Reader::NONE,            "audio/mp4",       OPENABLE},
    {"ogg",      AUDIO,    Reader::NONE,            "audio/ogg",       OPENABLE},
    {"oga",      AUDIO,    Reader::NONE,            "audio/ogg",       OPENABLE},
    {"caf",      AUDIO,    Reader::NONE,            "",                0},
    {"mka",      AUDIO,    Reader::NONE,            "",                0},
    {"flac",     AUDIO,    Reader::NONE,            "audio/flac",      OPENABLE},
    {"opus",     AUDIO,    Reader::NONE,            "",                OPENABLE},
    {"alac",     AUDIO,    Reader::NONE,            "",                0},
    // Video.
    {"ts",       VIDEO,    Reader::NONE,            "",                0},
    {"mp4",      VIDEO,    Reader::NONE,            "video/mp4",       OPENABLE},
    {"mov",      VIDEO,    Reader::NONE,            "video/quicktime", OPENABLE},
    {"m4v",      VIDEO,    Reader::NONE,            "video/mp4",       OPENABLE},
    {"avi",      VIDEO,    Reader::NONE,            "",                OPENABLE},
    {"mkv",      VIDEO,    Reader::NONE,            "",                OPENABLE},
    {"3gp",      VIDEO,    Reader::NONE,            "",                0},
    {"3g2",      VIDEO,    Reader::NONE,            "",                0},
    {"mpg",      VIDEO,    Reader::NONE,            "",                OPENABLE},
    {"mpeg",     VIDEO,    Reader::NONE,            "",                OPENABLE},
    {"mts",      VIDEO,    Reader::NONE,            "",                0},
    {"m2ts",     VIDEO,    Reader::NONE,            "",                0},
    {"webm",     VIDEO,    Reader::NONE,            "video/webm",      OPENABLE},
    // Other files a joiner's machine opens in their own application.
    {"ppt",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"pptx",     OTHER,    Reader::NONE,            "",                OPENABLE},
    {"odt",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"odp",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"epub",     OTHER,    Reader::NONE,            "",                OPENABLE},
    {"psd",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"psb",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"ai",       OTHER,    Reader::NONE,            "",                OPENABLE},
    {"eps",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"fig",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"sketch",   OTHER,    Reader::NONE,            "",                OPENABLE},
    {"xd",       OTHER,    Reader::NONE,            "",                OPENABLE},
    {"indd",     OTHER,    Reader::NONE,            "",                OPENABLE},
    {"afdesign", OTHER,    Reader::NONE,            "",                OPENABLE},
    {"afphoto",  OTHER,    Reader::NONE,            "",                OPENABLE},
    {"blend",    OTHER,    Reader::NONE,            "",                OPENABLE},
    {"step",     OTHER,    Reader::NONE,            "",                OPENABLE},
    {"stp",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"stl",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"obj",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"fbx",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"glb",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"gltf",     OTHER,    Reader::NONE,            "",                OPENABLE},
    {"dwg",      OTHER,    Reader::NONE,            "",                OPENABLE},
    {"dxf",      OTHER,    Reader::NONE,            "",                OPENABLE},
};
// clang-format on

constexpr std::size_t kCount = std::size(kKinds);

// The rows' positions in the order of their extensions, for a binary search.
constexpr std::array<std::size_t, kCount> sorted_by_extension() {
  // Starts as 0, 1, 2 and so on, then sorts those positions by the extension each one points to.
  // The rows themselves stay put. The size follows kCount, so a new row may go anywhere in the
  // table and needs no change here.
  std::array<std::size_t, kCount> order{};
  for (std::size_t i = 0; i < kCount; ++i) order[i] = i;
  // Plain byte order, in which digits come before letters: 3fr, 3g2 and 3gp precede aac. file_kind
  // has to compare in the same way, or its binary search would miss rows.
  std::sort(order.begin(), order.end(),
            [](std::size_t a, std::size_t b) { return kKinds[a].extension < kKinds[b].extension; });
  return order;
}
// Computed by the compiler, so the check below can use it and nothing has to be set up at run
// time.
constexpr auto kByExtension = sorted_by_extension();

// Goes through the rows in sorted order, where equal extensions are neighbours, so comparing each
// one with the row before it finds every duplicate.
constexpr bool each_extension_once_in_lower_case() {
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string_view extension = kKinds[kByExtension[i]].extension;
    // An empty extension would give a row to names that end in a dot.
    if (extension.empty()) return false;
    if (i > 0 && kKinds[kByExtension[i - 1]].extension == extension) return false;
    for (char c : extension) {
      // file_extension lower-cases what it returns, so a row with a capital letter could not be
      // found from a path.
      if (c >= 'A' && c <= 'Z') return false;
    }
  }
  return true;
}
// A bad row stops the build here, so file_kind can rely on each extension having a single row.
static_assert(each_extension_once_in_lower_case(), "a file kind's extension is written once, in lower case");

}  // namespace

// A view of the static table in its written order, not sorted; it stays valid for the whole run of
// the program.
std::span<const FileKind> file_kinds() { return kKinds; }

// Expects lower case without the dot: "pdf" finds its row, while "PDF" and ".pdf" give null. The
// pointer leads into the static table, so the caller has nothing to free.
const FileKind* file_kind(std::string_view extension) {
  auto at = std::lower_bound(kByExtension.begin(), kByExtension.end(), extension,
                             [](std::size_t row, std::string_view wanted) { return kKinds[row].extension < wanted; });
  // lower_bound gives the first row that is not less than the wanted text, which need not be a
  // match. "jpe" lands on jpeg and is turned down by the comparison; "zip" sorts after every row
  // and lands on the end, which must be tested before it is dereferenced.
  if (at == kByExtension.end() || kKinds[*at].extension != extension) return nullptr;
  return &kKinds[*at];
}

// Tells apart a name with no extension, which gives nothing, and a name that ends in a dot, which
// gives an empty string. "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz".
std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string& whole = path.native();
  // The last component: what follows the last separator (none after a
  // trailing separator).
  auto slash = whole.find_last_of('/');
  // Without a slash the whole path is the name. The view points into the path's own string, so
  // nothing is copied until the return.
  std::string_view name = slash == std::string::npos
                              ? std::string_view(whole)
                              : std::string_view(whole).substr(slash + 1);
  // A trailing slash leaves an empty name, so "photos.png/" has no extension. The name ".." needs
  // its own test because its last dot is at position 1, which the next check would let through.
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.find_last_of('.');
  // A dot in first place marks a hidden file, not an extension: ".txt" gives nothing, while
  // ".notes.txt" has its last dot at 6 and gives "txt".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  // A path on disk may hold arbitrary bytes, but the extension ends up in sentences shown as text,
  // so one that is not valid UTF-8 is treated as absent.
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ascii_lower(ext);
}

// Null covers three cases that callers cannot tell apart: no extension, an empty one after a final
// dot, and one without a row.
const FileKind* file_kind_of(const std::filesystem::path& path) {
  auto ext = file_extension(path);
  if (!ext || ext->empty()) return nullptr;
  return file_kind(*ext);
}

// Other is also the answer for many known rows, such as csv and pptx, so it does not mean that the
// extension is unknown.
MediaKind media_kind_for_path(const std::filesystem::path& path) {
  const FileKind* kind = file_kind_of(path);
  return kind ? kind->media : MediaKind::Other;
}

// Asks for the reader and not the media kind, because several image rows have no reader: jpg
// passes, while heic and nef do not.
bool is_recognisable_picture(const std::filesystem::path& path) {
  const FileKind* kind = file_kind_of(path);
  return kind && kind->reader == Reader::PICTURE;
}

// Goes by the trait, as the media kind is Image for camera-raw files and ordinary pictures alike.
bool is_camera_raw(const std::filesystem::path& path) {
  const FileKind* kind = file_kind_of(path);
  return kind && kind->has(CAMERA_RAW);
}

// Sorts a dropped file into one of three groups. An unknown kind is not refused but goes with the
// folder group.
Dropped dropped_as(const FileKind* kind) {
  if (kind == nullptr) return Dropped::FOLDER;
  // Comes before the media test, so the trait decides even for a row that is also text or a
  // document. At present it catches csv and json, whose media kind is Other and which would
  // otherwise fall through to FOLDER.
  if (kind->has(RECORDS)) return Dropped::STRUCTURED;
  // The trait is there for the row "text", whose media kind is Other; without it, notes.text would
  // be grouped differently from notes.txt.
  if (kind->media == MediaKind::Text || kind->media == MediaKind::Document || kind->has(DROPPED_AS_DOCUMENT)) {
    return Dropped::DOCUMENT;
  }
  // What remains is pictures, sound, video and rows of kind Other without a deciding trait, so
  // xlsx ends here although csv does not.
  return Dropped::FOLDER;
}

}  // namespace kestrabel::ingest
