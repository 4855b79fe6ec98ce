// The pre-scan of an .ods file: one streamed pass over content.xml that works
// out the sheets, grids and memory the workbook would take, repeats counted
// by multiplication, nothing allocated per cell.

#include <zip.h>

#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "kestrabel/ingest/text/xml_events.hpp"

namespace kestrabel::ingest {

namespace {

// Streams the package's content.xml as XML events through a small state machine and returns a
// refusal sentence as soon as a limit is passed, or nothing when it has no objection. ods_prescan
// checks entry counts and sizes first, then feeds the events to OdsScan, whose position decides
// which handler sees them. The handlers share running totals: a memory estimate and a grid total
// for the workbook, an extent and a cell count for the open sheet. The estimate and the grid sums
// saturate, so an absurd repeat count meets a limit instead of wrapping past it.
constexpr std::uint64_t kMiB = 1048576;

std::string manifest_refusal() {
  return "this spreadsheet's list of its own contents unpacks to more than " +
         std::to_string(MANIFEST_CAP / kMiB) +
         " MB, which no real one does, so it has been left alone. Opening it and saving it again "
         "usually settles it.";
}

std::string contents_refusal(std::string_view description) {
  return "this spreadsheet's contents could not be read (" + std::string(description) +
         "), so it has been left alone rather than read as far as it goes. Opening it and saving it "
         "again usually settles it.";
}

std::string stops_part_way_refusal() {
  return "this spreadsheet's contents stop part way through a sheet, so it has been left alone "
         "rather than read as far as it goes. Opening it and saving it again usually settles it.";
}

// One state at a time, not a stack: IN_ANNOTATION goes back to IN_CELL, SKIPPING to IN_ROW and
// IN_NAMED to OUTSIDE, so each inner state has a single place to return to.
enum class Position { OUTSIDE, IN_SHEET, IN_ROW, IN_CELL, IN_ANNOTATION, SKIPPING, IN_NAMED };

class OdsScan {
 public:
  // Nothing, or the refusal the event brings.
  Refusal handle(const XmlEvent& event);
  Position position() const { return position_; }
  std::uint64_t estimate() const { return estimate_; }
  const std::string& sheet_name() const { return sheet_name_; }

 private:
  Refusal outside(const XmlEvent& event);
  Refusal in_sheet(const XmlEvent& event);
  Refusal in_row(const XmlEvent& event);
  Refusal in_cell(const XmlEvent& event);
  Refusal finish_cell();

  Position position_ = Position::OUTSIDE;
  std::uint64_t sheets_ = 0;
  std::string sheet_name_;
  std::uint64_t estimate_ = 0;
  // Grid cells of the sheets already closed; the open sheet is added at its table:table end tag.
  std::uint64_t grid_total_ = 0;
  std::optional<std::uint64_t> named_style_;  // the open named style's name length
  // The sheet.
  std::uint64_t row_ = 0;
  // False until a cell with a value is met; the extent figures below mean nothing before that.
  bool extent_set_ = false;
  std::uint64_t smallest_row_ = 0, largest_row_ = 0, largest_column_ = 0;
  // Cells written out in this sheet's rows, with a repeated row counted once and a blank counted
  // when another cell follows it.
  std::uint64_t counted_cells_ = 0;
  // The row.
  std::uint64_t rows_repeated_ = 1;
  std::uint64_t column_ = 0;
  // Width of the latest blank cell element, held back because it matters only if another cell
  // follows it in the row.
  std::uint64_t pending_ = 0;
  // The cell.
  CellAttributes cell_;
  bool first_paragraph_ = true;
  // Skipping.
  std::string skip_name_;
  // Counts elements named skip_name_ that are open inside the skipped cell, so that an inner end
  // tag does not end the skip.
  std::uint64_t skip_depth_ = 0;
};

Refusal OdsScan::handle(const XmlEvent& event) {
  switch (position_) {
    case Position::OUTSIDE:
      return outside(event);
    case Position::IN_SHEET:
      return in_sheet(event);
    case Position::IN_ROW:
      return in_row(event);
    case Position::IN_CELL:
      return in_cell(event);
    // The text of a cell note is dropped here, as the reader also leaves annotations out of a
    // cell's text.
    case Position::IN_ANNOTATION:
      if (event.kind == XmlEvent::Kind::END && event.name == "office:annotation") {
        position_ = Position::IN_CELL;
      }
      return std::nullopt;
    case Position::SKIPPING:
      if (event.kind == XmlEvent::Kind::START && event.name == skip_name_) {
        skip_depth_ += 1;
      } else if (event.kind == XmlEvent::Kind::END && event.name == skip_name_) {
        if (skip_depth_ == 0) {
          position_ = Position::IN_ROW;
        } else {
          skip_depth_ -= 1;
        }
      }
      return std::nullopt;
    case Position::IN_NAMED:
      if (event.kind == XmlEvent::Kind::END && event.name == "table:named-expressions") {
        position_ = Position::OUTSIDE;
      } else if (event.kind == XmlEvent::Kind::START &&
                 (event.name == "table:named-range" || event.name == "table:named-expression")) {
        estimate_ = saturating_add(estimate_, saturating_add(96, named_range_text_length(event.attributes)));
      }
      return std::nullopt;
  }
  return std::nullopt;
}

Refusal OdsScan::outside(const XmlEvent& event) {
  if (event.kind != XmlEvent::Kind::START) return std::nullopt;
  if (event.name == "style:style") {
    auto name = attribute_text(event.attributes, "style:name");
    // A style without a name clears the length, so table properties that follow it add nothing.
    named_style_ = name ? std::optional<std::uint64_t>(name->size()) : std::nullopt;
  } else if (event.name == "style:table-properties") {
    if (named_style_) estimate_ = saturating_add(estimate_, 64 + *named_style_);
  } else if (event.name == "table:table") {
    auto name = attribute_text(event.attributes, "table:name");
    // A nameless table leaves the position at OUTSIDE, so its own rows and cells go uncounted; the
    // reader passes such tables over as well.
    if (!name) return std::nullopt;
    sheets_ += 1;
    // Checked on the start tag, so the sentence gives a count one over the cap, not the file's
    // full number of sheets.
    if (sheets_ > WORKBOOK_SHEET_CAP) return too_many_sheets_refusal(sheets_);
    sheet_name_ = owned_attribute_value(*name);
    // A 10-byte name adds 96 + 2 * 10 = 116 bytes.
    estimate_ = saturating_add(estimate_, saturating_add(96, saturating_mul(2, name->size())));
    // The sheet's figures start over here, while the estimate, the sheet count and the grid total
    // run on through the workbook.
    row_ = 0;
    extent_set_ = false;
    counted_cells_ = 0;
    column_ = 0;
    position_ = Position::IN_SHEET;
  } else if (event.name == "table:named-expressions") {
    position_ = Position::IN_NAMED;
  }
  return std::nullopt;
}

Refusal OdsScan::in_sheet(const XmlEvent& event) {
  if (event.kind == XmlEvent::Kind::END && event.name == "table:table") {
    if (extent_set_) {
      // Rows count from the first row with a value but columns from column 0: values in rows 3 to
      // 10 reaching column 4 make 8 * 5 = 40 cells.
      grid_total_ = saturating_add(
          grid_total_, saturating_mul(largest_row_ - smallest_row_ + 1, saturating_add(largest_column_, 1)));
    }
    extent_set_ = false;
    position_ = Position::OUTSIDE;
  } else if (event.kind == XmlEvent::Kind::START && event.name == "table:table-row") {
    auto repeated = attribute_count(event.attributes, "table:number-rows-repeated", true);
    // An absent count means one row, but an unreadable one refuses the file, since taking it as 1
    // could understate the size.
    if (repeated.kind == AttributeCount::Kind::UNREADABLE) return repeat_count_refusal();
    rows_repeated_ = repeated.kind == AttributeCount::Kind::NUMBER ? repeated.value : 1;
    pending_ = 0;
    column_ = 0;
    position_ = Position::IN_ROW;
  }
  return std::nullopt;
}

Refusal OdsScan::in_row(const XmlEvent& event) {
  if (event.kind == XmlEvent::Kind::END && event.name == "table:table-row") {
    // Blank rows move row_ on too, so later values keep their true position without anything being
    // stored for the gap.
    row_ = saturating_add(row_, rows_repeated_);
    position_ = Position::IN_SHEET;
  } else if (event.kind == XmlEvent::Kind::START &&
             (event.name == "table:table-cell" || event.name == "table:covered-table-cell")) {
    // column_ still holds this cell's own start; finish_cell moves it on by the repeat count
    // afterwards.
    auto cell = cell_attributes(event.attributes, column_);
    if (!cell) return repeat_count_refusal();
    cell_ = *cell;
    // Text in the element's body has to be measured before the cell can be counted, so finish_cell
    // waits for the end tag. Otherwise the attributes tell enough, the cell is counted at once and
    // its body is skipped.
    if (cell_.count_text_from_content) {
      position_ = Position::IN_CELL;
      first_paragraph_ = true;
    } else {
      position_ = Position::SKIPPING;
      skip_name_ = event.name;
      skip_depth_ = 0;
      return finish_cell();
    }
  }
  return std::nullopt;
}

Refusal OdsScan::in_cell(const XmlEvent& event) {
  switch (event.kind) {
    case XmlEvent::Kind::START:
      if (event.name == "office:annotation") {
        position_ = Position::IN_ANNOTATION;
      } else if (event.name == "text:p") {
        // Paragraphs are joined by one newline byte: "ab", "c" and "d" in three text:p elements
        // come to 4 + 2 = 6 bytes.
        if (!first_paragraph_) cell_.text_bytes = saturating_add(cell_.text_bytes, 1);
        first_paragraph_ = false;
      } else if (event.name == "text:s") {
        auto spaces = attribute_count(event.attributes, "text:c", true);
        if (spaces.kind == AttributeCount::Kind::UNREADABLE) return repeat_count_refusal();
        // A bare text:s is one space; with a text:c of 5 it adds 5 bytes.
        cell_.text_bytes = saturating_add(
            cell_.text_bytes, spaces.kind == AttributeCount::Kind::NUMBER ? spaces.value : 1);
      }
      break;
    case XmlEvent::Kind::TEXT:
      cell_.text_bytes = saturating_add(cell_.text_bytes, event.text.size());
      break;
    case XmlEvent::Kind::REFERENCE:
      // The reference is not resolved here; 4 bytes is the longest UTF-8 form of one character.
      cell_.text_bytes = saturating_add(cell_.text_bytes, 4);
      break;
    case XmlEvent::Kind::END:
      if (event.name == "table:table-cell" || event.name == "table:covered-table-cell") {
        position_ = Position::IN_ROW;
        return finish_cell();
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Charges the cell in cell_ to the column position, the cell count, the estimate and the extent.
// It has to run once per cell, after text_bytes is final: on the start tag for a skipped cell, on
// the end tag for a measured one.
Refusal OdsScan::finish_cell() {
  const std::uint64_t c = cell_.columns_repeated;
  const std::uint64_t t = cell_.text_bytes;
  const std::uint64_t r = rows_repeated_;
  column_ = saturating_add(column_, c);
  // The previous blank is counted now that a cell follows it. A row of 5 blanks, one value and
  // 1000 blanks counts 5 + 1 = 6, because in_sheet clears the last run when the next row starts.
  counted_cells_ = saturating_add(counted_cells_, pending_);
  if (cell_.has_value) {
    counted_cells_ = saturating_add(counted_cells_, c);
    // One copy of the text per repeated column, as the reader holds for the row it is building;
    // the copies for repeated rows are added below.
    estimate_ = saturating_add(estimate_, saturating_mul(t, c));
    pending_ = 0;
  } else {
    pending_ = c;
  }
  if (counted_cells_ > SPREADSHEET_GRID_CAP) return workbook_cells_refusal(sheet_name_);
  std::uint64_t weight = cell_.has_value ? saturating_add(t, 32) : t;
  // With 5 bytes of text, 3 columns and 10 rows this adds (5 + 32) * 3 * 10 = 1110, on top of the
  // 15 added above.
  estimate_ = saturating_add(estimate_, saturating_mul(saturating_mul(weight, c), r));
  // A repeat of zero covers no cell, and r - 1 or c - 1 would wrap, so such a cell leaves the
  // extent alone. With row_ at 4 and r at 3 the last row is 6.
  if (c != 0 && cell_.has_value && r != 0) {
    std::uint64_t last_row = saturating_add(row_, r - 1);
    std::uint64_t last_column = saturating_add(cell_.start_column, c - 1);
    if (!extent_set_) {
      extent_set_ = true;
      smallest_row_ = row_;
      largest_row_ = last_row;
      largest_column_ = last_column;
    } else {
      smallest_row_ = std::min(smallest_row_, row_);
      largest_row_ = std::max(largest_row_, last_row);
      largest_column_ = std::max(largest_column_, last_column);
    }
    // What the closed sheets leave of the workbook's share, held at 0 because the unsigned
    // subtraction would wrap.
    std::uint64_t left = grid_total_ > SPREADSHEET_GRID_CAP ? 0 : SPREADSHEET_GRID_CAP - grid_total_;
    return sheet_grid_check(sheet_name_, largest_row_ - smallest_row_ + 1,
                            saturating_add(largest_column_, 1), left);
  }
  return std::nullopt;
}

}  // namespace

// Returns the sentence to show, or nothing. A file that cannot be opened, is not a ZIP or has no
// content.xml also gives nothing here; OdsWorkbook::open has error texts for those cases.
Refusal ods_prescan(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return std::nullopt;
  // Has to come before ZipArchive::open, which takes the file over. It lets a huge claimed count
  // be refused without opening the archive.
  if (auto claimed = claimed_entry_count(*file); claimed && *claimed > ARCHIVE_ENTRY_CAP) {
    return too_many_pieces_refusal(*claimed);
  }
  auto archive = ZipArchive::open(std::move(*file), ARCHIVE_ENTRY_CAP);
  if (!archive) return std::nullopt;
  if (archive->entry_count() > ARCHIVE_ENTRY_CAP) return too_many_pieces_refusal(archive->entry_count());
  // The size the archive states for an entry, or nothing when libzip has none to give. It allows a
  // quick refusal but proves little, so the bytes really unpacked are counted as well.
  auto claimed_size = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive->handle(), index, ZIP_FL_ENC_RAW, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE)) {
      return std::nullopt;
    }
    return st.size;
  };
  if (auto manifest = archive->find("META-INF/manifest.xml")) {
    if (auto claimed = claimed_size(*manifest); claimed && *claimed > MANIFEST_CAP) {
      return manifest_refusal();
    }
    if (auto measured = entry_unpacked_size(*archive, *manifest, MANIFEST_CAP);
        measured && measured->bytes > MANIFEST_CAP) {
      return manifest_refusal();
    }
  }
  auto content = archive->find("content.xml");
  if (!content) return std::nullopt;
  if (auto claimed = claimed_size(*content); claimed && *claimed > ARCHIVE_PART_CAP) {
    return unpacks_too_far_refusal(*claimed / kMiB);
  }
  // One byte beyond the cap lets total() tell a part of exactly ARCHIVE_PART_CAP bytes from a
  // longer one.
  auto reader = CappedEntryReader::open(*archive, *content, ARCHIVE_PART_CAP + 1);
  if (!reader) return std::nullopt;
  XmlOptions options;
  // OdsScan leaves its states on END events, so a self-closed tag has to arrive as a start and an
  // end.
  options.expand_empty = true;
  XmlReader xml(xml_source(*reader), options);
  OdsScan scan;
  for (;;) {
    auto event = xml.next();
    if (!event) {
      // Size is asked about before the XML error is quoted, because a part cut off at a limit can
      // look like broken XML.
      if (reader->failed()) return piece_too_large_refusal();
      if (reader->total() > ARCHIVE_PART_CAP) return unpacks_too_far_refusal(reader->total() / kMiB);
      return contents_refusal(event.error());
    }
    // Asked before the event is handled, so names and text in another encoding are not measured.
    if (xml.other_encoding()) return encoding_refusal();
    if (event->kind == XmlEvent::Kind::END_OF_INPUT) {
      if (reader->total() > ARCHIVE_PART_CAP) return unpacks_too_far_refusal(reader->total() / kMiB);
      if (scan.position() == Position::IN_SHEET || scan.position() == Position::IN_ANNOTATION) {
        return stops_part_way_refusal();
      }
      return std::nullopt;
    }
    if (auto refusal = scan.handle(*event)) return refusal;
    // Tested after each handled event, so the scan stops soon after the budget is passed and names
    // the sheet opened last.
    if (scan.estimate() > WORKBOOK_TEXT_BUDGET) return workbook_text_refusal(scan.sheet_name());
  }
}

}  // namespace kestrabel::ingest
