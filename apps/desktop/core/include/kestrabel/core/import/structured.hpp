#pragma once

// Structured record files: CSV and JSON files in which every record describes
// one candidate, read into their exact text, places and values, and the
// candidates made from those records.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/records/interpreted.hpp"
#include "kestrabel/records/source_block.hpp"
#include "kestrabel/ingest/document_text.hpp"

namespace kestrabel::core::importing {

inline constexpr std::uint64_t STRUCTURED_FILE_CAP = 16777216;  // 16 MiB, read whole
inline constexpr std::size_t STRUCTURED_RECORD_CAP = 10000;
inline constexpr std::size_t CONTEXT_CHARS = 160;

inline constexpr const char* TOO_LARGE_STRUCTURED = "That structured file is too large to import safely.";
inline constexpr const char* CHOOSE_CSV_OR_JSON = "Choose a .csv or .json file.";
inline constexpr const char* NOT_ONE_ARRAY = "JSON must contain one top-level array of candidate objects.";
inline constexpr const char* ITEM_NOT_OBJECT = "Every item in the JSON array must be an object.";
inline constexpr const char* NOT_COMMA_SEPARATED = "JSON records must be separated by commas.";
inline constexpr const char* NO_FIELDS = "No fields were found in that file.";
inline constexpr const char* COLUMN_WITHOUT_HEADING = "Every CSV column needs a heading.";
inline constexpr const char* FIELDS_NOT_UNIQUE = "Field names must be unique.";
inline constexpr const char* CHOOSE_NAME_FIELD = "Choose the field that contains candidate names.";
inline constexpr const char* TOO_FEW_RECORDS = "A comparison needs at least two named records.";

// One record. Invariant: source == text.substr(start, end - start) of the
// records it belongs to; spans are byte ranges of `source`.
struct StructuredRecord {
  std::string source;
  std::uint64_t row = 0;
  std::map<std::string, std::string> values;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> spans;

  bool operator==(const StructuredRecord&) const = default;
};

struct StructuredRecords {
  std::filesystem::path path;
  std::vector<std::string> fields;
  std::vector<StructuredRecord> records;
  std::string text;
};

// CSV or JSON by the extension, within the size and record caps; the error
// is the sentence the window shows.
Result<StructuredRecords> read_structured_file(const std::filesystem::path& path);
// A .csv file whose size the caller has checked.
Result<StructuredRecords> read_csv_records(const std::filesystem::path& path);
// CSV records of an already decoded text.
Result<StructuredRecords> csv_records_of_text(std::filesystem::path path, std::string text);
// JSON records of an already decoded text.
Result<StructuredRecords> json_records_of_text(std::filesystem::path path, std::string text);

// Byte-order marks, UTF-16 told by its zero bytes, UTF-8, else Windows-1252.
std::string decode_record_text(std::string_view bytes);
// The decoded text of a record file within STRUCTURED_FILE_CAP, or the
// refusal: TOO_LARGE_STRUCTURED, or the system's sentence.
Result<std::string> read_record_text(const std::filesystem::path& path);

Result<void> check_field_names(const std::vector<std::string>& fields);

// Counts line feeds before growing offsets, resuming where it stopped.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  // 1 + the line feeds before `offset`.
  std::uint64_t line_at(std::uint64_t offset);

 private:
  std::string_view text_;
  std::uint64_t reached_ = 0;
  std::uint64_t feeds_ = 0;
};

// One candidate made from one record.
struct RecordCandidate {
  std::string title;
  std::string content;
  std::vector<records::Extracted> attributes;
  std::vector<records::Attached> media;
  std::vector<std::pair<std::string, ingest::DocumentText>> pictures;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
};

// Makes the candidate of each record of a file, by the field that names
// them; reads the records, which outlive it.
class CandidateMaker {
 public:
  // Fails with CHOOSE_NAME_FIELD when no field is `name_field`.
  static Result<CandidateMaker> of(const StructuredRecords& records, std::string_view name_field);
  // The record's trimmed name, empty when it has none.
  std::string_view name(std::size_t position) const;
  // The candidate of the record, named `name`.
  RecordCandidate make(std::size_t position, std::string_view name) const;
  // The refusals of a record without a name and of a name met twice.
  std::string unnamed(std::size_t position) const;
  static std::string repeated(std::string_view name);

 private:
  CandidateMaker(const StructuredRecords& records, const std::string& field);
  const StructuredRecords* records_;
  const std::string* field_;
  std::string source_;
  std::string document_;
};

// The records checked in order, a name missing or met twice (case-folded)
// refusing the first record that has it; fewer than `minimum` candidates
// refuse with TOO_FEW_RECORDS.
Result<std::vector<RecordCandidate>> records_to_candidates(const StructuredRecords& records,
                                                           std::string_view name_field, std::size_t minimum);
records::SourceBlock block_of_record(const StructuredRecords& records, std::size_t position,
                                     std::string_view decision);
// block_of_record of every record, in order.
std::vector<records::SourceBlock> blocks_of_records(const StructuredRecords& records, std::string_view decision);
// The same for the records [from, to), into the same places of `out` (which
// holds every record's place).
void blocks_of_records(const StructuredRecords& records, std::string_view decision, std::size_t from, std::size_t to,
                       std::vector<records::SourceBlock>& out);
Result<std::string> pick_name_field(const std::vector<std::string>& fields);

struct FolderRecord {
  records::SourceBlock block;
  RecordCandidate candidate;
};
// A record file met in a folder: read, named without asking, one record
// accepted.
Result<std::vector<FolderRecord>> read_folder_record_file(const std::filesystem::path& path,
                                                          std::string_view decision);

}  // namespace kestrabel::core::importing
