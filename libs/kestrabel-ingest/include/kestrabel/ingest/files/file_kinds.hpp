#pragma once

// The kinds of file this program tells apart by their extension, in one
// table: what kind of media each is, which reader takes its text, and what
// the rest of the program does with it. Every place that decides by an
// extension asks this table, so a kind added here is read, scanned, routed
// on a drop, shown and guarded alike.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrabel/records/imported.hpp"

namespace kestrabel::ingest {

// The kind of a media item, shared with the operation records.
using MediaKind = records::MediaKind;

// What read_document does with a file of the kind.
enum class Reader {
  NONE,             // nothing reads it
  PLAIN_TEXT,       // the whole bytes, decoded
  HTML,             // decoded, then made plain text
  RTF,              // the bytes, made plain text
  DOCX,             // read_docx
  PDF,              // read_pdf
  SPREADSHEET,      // read_spreadsheet
  PICTURE,          // character recognition over the picture
  PAGES,            // the PDF preview inside the package
  OLD_WORD,         // refused with the sentence of the old Word format
  KEYNOTE_NUMBERS,  // refused with the sentence of Keynote and Numbers
};

// What else is true of a kind; a row holds any of them.
enum FileTrait : std::uint8_t {
  // A camera's raw picture: drawn only through a developed preview.
  CAMERA_RAW = 1 << 0,
  // Opened in its own application on a joiner's machine. Every other kind,
  // and any extension that is no row, can run programs.
  OPENABLE = 1 << 1,
  // Candidate records (one per row or object): imported as structured data.
  RECORDS = 1 << 2,
  // Rows and columns: added as a file, never read as a document to propose from.
  SPREADSHEET = 1 << 3,
  // Drawn by the window as a page or a picture, so received material of it
  // that is not a plain file does not count as running programs.
  WEB_PAGE = 1 << 4,
  // Routed to a document import when dropped, although it is neither TEXT
  // nor DOCUMENT: the window has always taken .text for plain text.
  DROPPED_AS_DOCUMENT = 1 << 5,
};

struct FileKind {
  std::string_view extension;  // lower case, without the dot
  MediaKind media = MediaKind::Other;
  Reader reader = Reader::NONE;
  std::string_view media_type;  // the type received bytes are shown with; empty: none of its own
  std::uint8_t traits = 0;

  constexpr bool has(FileTrait trait) const { return (traits & trait) != 0; }
};

// Where a dropped file (not a folder) is imported.
enum class Dropped { FOLDER, STRUCTURED, DOCUMENT };

// Every row, each extension once.
std::span<const FileKind> file_kinds();

// The row of a lower-case extension, or none.
const FileKind* file_kind(std::string_view extension);

// The text after the last dot of the last component, ASCII capitals folded;
// none for "..", a name without a dot or whose only dot leads, or a name
// that is not valid UTF-8. A name ending in a dot gives the empty extension.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// The row of the path's extension (file_extension), or none.
const FileKind* file_kind_of(const std::filesystem::path& path);

MediaKind media_kind_for_path(const std::filesystem::path& path);

// Whether read_document sends the file to character recognition.
bool is_recognisable_picture(const std::filesystem::path& path);

// Whether the path's file name ends in a camera-raw extension (any letter
// case); a name that is only an extension (".nef") is not raw.
bool is_camera_raw(const std::filesystem::path& path);

// RECORDS kinds are structured; TEXT and DOCUMENT kinds, and those dropped
// as documents, are documents; the rest, and no kind, a folder of one file.
Dropped dropped_as(const FileKind* kind);

}  // namespace kestrabel::ingest
