#pragma once

// Workbooks (.xlsx, .xlsm, .ods, .xls) as text and tables, with the budget
// checks and pre-scans that refuse a hostile or oversized workbook before
// any of its cells are held.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/files/archive.hpp"

namespace kestrabel::ingest {

inline constexpr std::uint64_t SPREADSHEET_GRID_CAP = 2000000;
inline constexpr std::uint64_t WORKBOOK_TEXT_BUDGET = 67108864;  // 64 MiB
inline constexpr std::uint64_t ARCHIVE_ENTRY_CAP = 50000;
inline constexpr std::uint64_t ARCHIVE_PART_CAP = 268435456;      // 256 MiB
inline constexpr std::uint64_t SHARED_STRINGS_CAP = 67108864;     // 64 MiB
inline constexpr std::uint64_t SHARED_STRING_COUNT_CAP = 2796202;
inline constexpr std::uint64_t OLD_WORKBOOK_FILE_CAP = 134217728;  // 128 MiB
inline constexpr std::uint64_t WORKBOOK_SHEET_CAP = 1000;
inline constexpr std::uint64_t MANIFEST_CAP = 4194304;             // 4 MiB
inline constexpr std::uint64_t METADATA_PART_CAP = 67108864;
inline constexpr std::uint64_t METADATA_ESTIMATE_CAP = 67108864;
inline constexpr std::uint64_t FORMAT_WORK_CAP = 1073741824;
inline constexpr std::uint64_t WORKBOOK_SHEETS_XML_CAP = 134217728;

// Nothing (go on) or the sentence that refuses.
using Refusal = std::optional<std::string>;

// Counts that stop at 2^64 - 1 instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

DocumentText read_spreadsheet(const std::filesystem::path& path);

// ---- Budget checks and the sentences several scans share.

Refusal sheet_grid_check(std::string_view sheet, std::uint64_t rows, std::uint64_t columns,
                         std::uint64_t cells_left);
std::string grid_refusal(std::string_view sheet, std::uint64_t rows, std::uint64_t columns);
std::string workbook_cells_refusal(std::string_view sheet);
std::string workbook_text_refusal(std::string_view sheet);
std::string encoding_refusal();
std::string too_many_pieces_refusal(std::uint64_t entries);
std::string unpacks_too_far_refusal(std::uint64_t megabytes);
std::string piece_too_large_refusal();
std::string too_many_sheets_refusal(std::uint64_t sheets);

// The largest readable count among the attributes named `local`, bare or
// after any prefix and its ":".
std::optional<std::uint64_t> largest_attribute_count(std::string_view attributes,
                                                     std::string_view local);

struct UnpackedSize {
  std::uint64_t bytes = 0;
  bool event_cap = false;  // one XML event passed XML_ENTRY_CAP
};
// The member read to its end through a CappedEntryReader of cap + 1 bytes;
// none when it cannot be opened.
std::optional<UnpackedSize> entry_unpacked_size(const ZipArchive& archive, std::uint64_t index,
                                                std::uint64_t cap);

// ---- Attribute texts of the OpenDocument scan.

// The raw value of the first attribute with exactly this qualified name.
std::optional<std::string_view> attribute_text(std::string_view attributes, std::string_view name);
// A raw value as text: references resolved when it is valid UTF-8 and they
// all resolve, else the bytes as lossy UTF-8.
std::string owned_attribute_value(std::string_view raw);

struct AttributeCount {
  enum class Kind { ABSENT, NUMBER, UNREADABLE };
  Kind kind = Kind::ABSENT;
  std::uint64_t value = 0;
};
AttributeCount attribute_count(std::string_view attributes, std::string_view name,
                               bool resolve_references);

struct CellAttributes {
  std::uint64_t start_column = 0;
  std::uint64_t columns_repeated = 1;
  std::uint64_t text_bytes = 0;
  bool has_value = false;
  bool count_text_from_content = false;
};
// None when the columns-repeated count cannot be read.
std::optional<CellAttributes> cell_attributes(std::string_view attributes,
                                              std::uint64_t current_column);
std::uint64_t named_range_text_length(std::string_view attributes);
std::string repeat_count_refusal();

// ---- Pre-scans.

Refusal ods_prescan(const std::filesystem::path& path);
Refusal xlsx_prescan(const std::filesystem::path& path);
Refusal xls_prescan(const std::filesystem::path& path);

// Member names to their positions; keys are the name with backslashes as
// "/" and ASCII letters lower-cased, and the stored name when it differs.
using EntryIndex = std::map<std::string, std::vector<std::uint64_t>, std::less<>>;
EntryIndex build_entry_index(const ZipArchive& archive);
std::vector<std::uint64_t> entries_named(const EntryIndex& index, std::string_view name);

std::vector<std::string> formats_prescan_parts(const ZipArchive& archive);
Refusal xlsx_prescan_formats(const ZipArchive& archive);
Refusal xlsx_prescan_relationships(Refusal previous, const ZipArchive& archive);
// The attribute texts of every element of that local name in the part;
// none when the part is written in another encoding than UTF-8.
std::optional<std::vector<std::string>> collect_element_attributes(const EntryIndex& index,
                                                                   const ZipArchive& archive,
                                                                   std::string_view part,
                                                                   std::string_view local);
std::vector<std::string> relationship_target_candidates(std::string_view value);
std::vector<std::string> sheet_relationship_ids(const std::vector<std::string>& texts);

// ---- Cell texts.

// The shortest decimal form that reads back as the same number, without an
// exponent: "2", "0.30000000000000004", "-0", "NaN", "inf", "-inf".
std::string float_text(double value);

}  // namespace kestrabel::ingest
