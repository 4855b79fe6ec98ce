#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrabel::ingest {

struct DocumentImage {
  std::optional<std::uint64_t> page;
  std::vector<std::uint8_t> bytes;
  std::string format;  // "bmp", "jpeg", "gif", "png" or "webp"
  std::optional<std::string> name;
  std::uint64_t at = 0;  // byte offset in the text
};

struct RecognisedRegion {
  std::optional<float> confidence;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t page = 1;
  std::optional<std::array<float, 4>> rect;  // x, y, width, height
  std::optional<std::array<float, 2>> size;  // width, height
};

struct DocumentTable {
  std::string name;
  std::vector<std::vector<std::string>> rows;
};

// What reading one file gives. After read_document, `text` holds no carriage
// return; `note` is absent only when the read was complete.
struct DocumentText {
  std::string text;
  std::vector<DocumentImage> images;
  std::vector<RecognisedRegion> regions;
  std::vector<DocumentTable> tables;
  std::optional<std::string> note;
};

inline constexpr std::uint64_t TEXT_FILE_CAP = 67108864;  // 64 MiB

// Reads one file by its extension. Never fails: a refusal is a DocumentText
// with empty text and lists and a note.
DocumentText read_document(const std::filesystem::path& path);

DocumentText unreadable_document(std::string sentence);
DocumentText text_too_large(std::uint64_t size);

// The whole bytes of a text-like file within TEXT_FILE_CAP, or the refusal.
std::variant<std::string, DocumentText> read_text_file(const std::filesystem::path& path);
std::variant<std::string, DocumentText> read_html_file(const std::filesystem::path& path);

// Trailing white space trimmed, blank lines at both ends dropped, runs of
// blank lines between kept lines made one empty line, one final "\n".
std::string tidy_lines(std::string_view text);

// Number of words split at Unicode white space.
std::size_t count_words(std::string_view text);

// A size in whole MB, the remainder dropped.
std::uint64_t whole_megabytes(std::uint64_t bytes);

}  // namespace kestrabel::ingest
