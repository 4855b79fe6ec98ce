// Budget checks and sentences that the spreadsheet reader and its pre-scans
// share, and the attribute readers of the OpenDocument scan.

#include <array>
#include <charconv>
#include <cmath>

#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/xml_events.hpp"

namespace kestrabel::ingest {

// Holds the arithmetic, limit checks and refusal sentences used to judge a spreadsheet's size, and
// turns raw OpenDocument attributes into repeat counts and text sizes. Sums and products stick at
// the largest 64-bit value, so a huge count stays huge when it is compared with a cap. The refusal
// functions just build text, while sheet_grid_check decides which of two applies. The attribute
// functions build on one another: cell_attributes calls attribute_count, which calls
// attribute_text and largest_attribute_count.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

// Sticks at UINT64_MAX on overflow, which the GCC and Clang builtin detects: 2^40 times 2^30 gives
// UINT64_MAX, while 0 times anything stays 0.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The product in the sentence saturates, so for a grid past 64 bits the figure shown is the
// largest 64-bit number, not the true product.
std::string grid_refusal(std::string_view sheet, std::uint64_t rows, std::uint64_t columns) {
  return "the sheet " + std::string(sheet) + " has cells spread over " + std::to_string(rows) +
         " rows and " + std::to_string(columns) + " columns, a grid of " +
         std::to_string(saturating_mul(rows, columns)) +
         " cells, which is more than this will lay out, so it has been left alone. That usually "
         "means a stray format in a cell nobody uses rather than a table anybody typed: selecting "
         "the empty rows and columns beyond the real table, deleting them, and saving again brings "
         "the sheet back to its real size.";
}

std::string workbook_cells_refusal(std::string_view sheet) {
  return "the sheet " + std::string(sheet) + " and the sheets before it come to more than " +
         std::to_string(SPREADSHEET_GRID_CAP) +
         " cells between them, which is more than this will lay out for one workbook, so it has "
         "been left alone. Copying the sheets being compared into a workbook of their own and "
         "saving it brings them within reach.";
}

// Nothing means the grid fits. A sheet too big by itself gets grid_refusal; one that would fit
// alone but not in what earlier sheets left gets workbook_cells_refusal. If the cap were 100 with
// 50 left, 20 by 8 would give the first and 10 by 8 the second.
Refusal sheet_grid_check(std::string_view sheet, std::uint64_t rows, std::uint64_t columns,
                         std::uint64_t cells_left) {
  std::uint64_t product = 0;
  // A wrapped product could look small and pass, so an overflow is treated as over the cap.
  bool overflow = __builtin_mul_overflow(rows, columns, &product);
  if (!overflow && product <= SPREADSHEET_GRID_CAP) {
    if (product <= cells_left) return std::nullopt;
    return workbook_cells_refusal(sheet);
  }
  return grid_refusal(sheet, rows, columns);
}

std::string workbook_text_refusal(std::string_view sheet) {
  return "the sheet " + std::string(sheet) + " brings the workbook past " +
         std::to_string(WORKBOOK_TEXT_BUDGET / 1048576) +
         " MB of text and figures once its repeated cells are counted, which is more than this "
         "will hold at once, so it has been left alone. A sheet gets that way from being generated "
         "rather than typed; copying the real table into a new sheet and saving again usually "
         "settles it.";
}

std::string encoding_refusal() {
  return "this spreadsheet is written in a text encoding other than UTF-8, which no ordinary one "
         "is, so it has been left alone. Opening it and saving it again usually settles it.";
}

std::string too_many_pieces_refusal(std::uint64_t entries) {
  return "this spreadsheet is packed as " + std::to_string(entries) +
         " separate pieces, which is more than this will look through, so it has been left alone. "
         "Opening it and saving it again usually settles it.";
}

// Takes whole megabytes, not bytes; ods_prescan divides by kMiB before calling.
std::string unpacks_too_far_refusal(std::uint64_t megabytes) {
  return "this spreadsheet unpacks to " + std::to_string(megabytes) +
         " MB of XML, which is more than this will read, so it has been left alone. A file gets "
         "that way from being generated rather than typed; opening it and saving it again usually "
         "settles it.";
}

std::string piece_too_large_refusal() {
  return "this spreadsheet holds a single piece of more than " +
         std::to_string(XML_ENTRY_CAP / 1048576) +
         " MB, a cell, a tag or a run of text, which is more than this will read, so it has been "
         "left alone. A file gets that way from being generated rather than typed; opening it and "
         "saving it again usually settles it.";
}

std::string too_many_sheets_refusal(std::uint64_t sheets) {
  return "this spreadsheet has " + std::to_string(sheets) + " sheets, which is more than the " +
         std::to_string(WORKBOOK_SHEET_CAP) +
         " this will open in one workbook, so it has been left alone. Copying the sheets being "
         "compared into a workbook of their own and saving it brings them within reach.";
}

std::string repeat_count_refusal() {
  return "this spreadsheet repeats a row, a cell or a run of spaces by a count that cannot be read "
         "as a number, so it has been left alone rather than guessed at. Opening it and saving it "
         "again usually settles it.";
}

// Finds the largest readable count among attributes with this local name, whatever their prefix.
// Values that count_attribute_value cannot read are passed over, so the result is empty when no
// match holds a number.
std::optional<std::uint64_t> largest_attribute_count(std::string_view attributes,
                                                     std::string_view local) {
  std::optional<std::uint64_t> largest;
  for (const auto& [key, value] : attribute_pairs(attributes)) {
    bool named = key == local;
    if (!named && key.size() > local.size() && key.ends_with(local)) {
      // The character before the ending must be the colon: for local "c", "text:c" is checked at
      // index 6 - 1 - 1 = 4 and matches, while "number-rows-repeated" does not match
      // "rows-repeated".
      named = key[key.size() - local.size() - 1] == ':';
    }
    if (!named) continue;
    if (auto count = count_attribute_value(value)) {
      largest = std::max(largest.value_or(0), *count);
    }
  }
  return largest;
}

// Unpacks the entry into a small buffer and throws the bytes away to learn its real size. Reading
// may go one byte past cap, so a result above cap means too large and is not the full size.
// Nothing comes back when the entry cannot be opened.
std::optional<UnpackedSize> entry_unpacked_size(const ZipArchive& archive, std::uint64_t index,
                                                std::uint64_t cap) {
  auto reader = CappedEntryReader::open(archive, index, saturating_add(cap, 1));
  if (!reader) return std::nullopt;
  std::array<std::uint8_t, 8192> buffer{};
  for (;;) {
    auto n = reader->read(buffer);
    // A read error ends the loop just as the end of data does, and the bytes counted so far are
    // still returned.
    if (!n || *n == 0) break;
  }
  return UnpackedSize{reader->total(), reader->failed()};
}

// Takes the first attribute whose full prefixed name matches and gives its value as written,
// references unresolved. The result is a view that owns nothing; use owned_attribute_value to keep
// the text.
std::optional<std::string_view> attribute_text(std::string_view attributes, std::string_view name) {
  for (const auto& [key, value] : attribute_pairs(attributes)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Gives a resolved copy that the caller may keep after the XML event is gone.
std::string owned_attribute_value(std::string_view raw) {
  // attribute_text gives the value as written when a reference does not
  // resolve, which for valid UTF-8 is what the lossy decoding gives too.
  if (auto text = attribute_text(raw)) return *text;
  return decode_utf8_lossy(raw);
}

// Tells three outcomes apart: absent, unreadable and a number. The value under the exact name must
// parse to its last character, so "+5" gives 5 while an empty value, "5x", "-1" and a number past
// 64 bits are unreadable.
AttributeCount attribute_count(std::string_view attributes, std::string_view name,
                               bool resolve_references) {
  std::optional<std::uint64_t> exact;
  if (auto raw = attribute_text(attributes, name)) {
    std::string value(*raw);
    if (resolve_references) {
      auto text = attribute_text(value);
      // A value with an ampersand that comes back unchanged holds a reference that did not
      // resolve, so it cannot be a count.
      if (!text || (value.find('&') != std::string::npos && *text == value)) {
        return {AttributeCount::Kind::UNREADABLE, 0};
      }
      value = *text;
    }
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        digits.front() < '0' || digits.front() > '9') {
      return {AttributeCount::Kind::UNREADABLE, 0};
    }
    exact = number;
  }
  // The same local name under another prefix counts too and the larger value wins: 2 under table:
  // and 500 under another prefix give 500, so the figure errs on the large side.
  auto largest = largest_attribute_count(attributes, local_name(name));
  if (!exact && !largest) return {};
  return {AttributeCount::Kind::NUMBER, std::max(exact.value_or(0), largest.value_or(0))};
}

// Sizes up a cell from its attributes alone. current_column becomes its start column, and nothing
// comes back when the column repeat is unreadable.
std::optional<CellAttributes> cell_attributes(std::string_view attributes,
                                              std::uint64_t current_column) {
  CellAttributes cell;
  cell.start_column = current_column;
  auto repeated = attribute_count(attributes, "table:number-columns-repeated", false);
  if (repeated.kind == AttributeCount::Kind::UNREADABLE) return std::nullopt;
  if (repeated.kind == AttributeCount::Kind::NUMBER) cell.columns_repeated = repeated.value;
  bool value_seen = false;
  bool string_type = false;
  bool formula = false;
  for (const auto& [key, value] : attribute_pairs(attributes)) {
    if (key == "office:value" || key == "office:boolean-value") {
      // A number or boolean adds no text bytes; finish_cell still charges its fixed 32 for a cell
      // with a value.
      value_seen = true;
    } else if (key == "office:date-value" || key == "office:time-value" ||
               key == "office:string-value") {
      // Only the first value attribute counts, so a date, time or string value after another value
      // adds no length.
      if (!value_seen) {
        cell.text_bytes = saturating_add(cell.text_bytes, value.size());
        value_seen = true;
      }
    } else if (key == "table:formula") {
      cell.text_bytes = saturating_add(cell.text_bytes, value.size());
      // A formula makes the cell count as filled even when no result is stored with it.
      if (!value.empty()) formula = true;
    } else if (key == "office:value-type") {
      if (!value_seen) string_type = value == "string";
    }
  }
  cell.has_value = value_seen || string_type || formula;
  // A string cell without a value attribute keeps its text in the element's body. Type "string"
  // followed by an office:string-value of "abc" gives has_value, 3 bytes and no need to read the
  // body.
  cell.count_text_from_content = string_type && !value_seen;
  return cell;
}

// Adds the raw lengths of three attributes, a missing one counting as 0: the address "$Data.$A$1"
// and the name "tax" give 10 + 3 = 13, to which OdsScan adds 96 for the entry.
std::uint64_t named_range_text_length(std::string_view attributes) {
  std::uint64_t total = 0;
  for (std::string_view name : {"table:cell-range-address", "table:expression", "table:name"}) {
    if (auto value = attribute_text(attributes, name)) total = saturating_add(total, value->size());
  }
  return total;
}

// Writes a number without an exponent, so equal numbers read alike whatever notation the file
// used: 1E3 and 1000 both give "1000", and 1.50 gives "1.5".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the shortest round trip: at most 309 integer digits,
  // or "0." and 324 fraction digits for the smallest subnormal.
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer.data(), end);
}

}  // namespace kestrabel::ingest
