// Our workbook reader for XLSX/XLSM and ODS; the binary format is in
// sheet_xls.cpp. No packaged library reads their cells, so the parts are
// streamed here through the same capped entry reader and XML reader as
// the pre-scans.

#include "sheets/sheet_reader.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "kestrabel/ingest/files/archive.hpp"
#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "kestrabel/ingest/text/xml_events.hpp"

namespace kestrabel::ingest {

// Opens a workbook by kind and gives its cells as rows, columns and text behind one Workbook
// interface. The XLSX side loads sheet names and shared strings on opening and streams a sheet's
// part when asked, while the ODS side reads all of content.xml on opening and keeps a finished
// range per sheet. Both drive read_xml_member with visitors whose state lives in captured
// variables, and both build ranges with make_range, which orders the cells and settles duplicates.
// The list of names and the list of sheets must stay in step, since one index serves both.
Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path);

namespace {

// The visitors below finish strings, cells and rows on END events, so self-closed tags have to
// arrive as a start and an end.
XmlOptions reader_options() {
  XmlOptions options;
  options.expand_empty = true;
  return options;
}

// Reads one member as XML events; the visitor returns false to stop.
Result<void> read_xml_member(const ZipArchive& archive, std::uint64_t index,
                             const std::function<bool(XmlEvent&)>& visit) {
  // The extra byte lets total() pass the cap, which the check after the loop relies on.
  auto reader = CappedEntryReader::open(archive, index, ARCHIVE_PART_CAP + 1);
  if (!reader) return fail(reader.error());
  XmlReader xml(xml_source(*reader), reader_options());
  for (;;) {
    auto event = xml.next();
    if (!event) {
      // The entry reader is asked first, since running into its limit would otherwise be reported
      // as an XML error.
      if (reader->failed()) return fail(std::string("a single XML event is larger than 8 MB"));
      return fail(event.error());
    }
    if (event->kind == XmlEvent::Kind::END_OF_INPUT) break;
    // Stopping early is not an error here, so a visitor that stops for a reason needs a flag of
    // its own, such as encrypted or too_many in the ODS reader.
    if (!visit(*event)) break;
  }
  if (reader->total() > ARCHIVE_PART_CAP) return fail(std::string("a part unpacks past 256 MB"));
  return {};
}

// A reference that does not resolve goes in as it was written, so "&foo;" stays "&foo;" instead of
// vanishing from the text.
void append_reference(std::string& out, std::string_view name) {
  if (auto text = resolve_reference(name)) {
    out += *text;
  } else {
    out += '&';
    out += name;
    out += ';';
  }
}

// A collector of character data: text, references and CDATA.
bool append_character_data(std::string& out, const XmlEvent& event) {
  switch (event.kind) {
    case XmlEvent::Kind::TEXT:
    case XmlEvent::Kind::CDATA:
      out += event.text;
      return true;
    case XmlEvent::Kind::REFERENCE:
      append_reference(out, event.name);
      return true;
    default:
      return false;
  }
}

// std::from_chars accepts neither a leading plus nor blanks, so these are trimmed first. What
// remains must parse in full: " +1.5 " gives 1.5, while "1.5x" and an empty text give nothing.
std::optional<double> parse_double(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "A1"-style reference to a 0-based row and column.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_reference(std::string_view ref) {
  // Letters are digits in base 26 with A as 1, hence the subtraction at the end: "AB12" has column
  // 1 * 26 + 2 = 28 and row 12, returned as row 11 and column 27.
  std::uint64_t column = 0, row = 0;
  std::size_t i = 0;
  // At most four letters are taken; a fifth is left to the digit loop, which rejects it.
  while (i < ref.size() && i < 4 && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Clearing bit 0x20 turns an ASCII small letter into its capital.
    char c = static_cast<char>(ref[i] & ~0x20);
    column = column * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    ++i;
  }
  // Both halves are needed: "12" has no letters and "AB" has no digits.
  if (i == 0 || i == ref.size()) return std::nullopt;
  std::size_t digits = 0;
  for (; i < ref.size(); ++i, ++digits) {
    // Ten digits are enough for a 32-bit row and too few to overflow the 64-bit sum.
    if (ref[i] < '0' || ref[i] > '9' || digits >= 10) return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
  }
  // Rows in a reference start at 1, and row - 1 would wrap for 0.
  if (row == 0 || row > UINT32_MAX) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1));
}

// A relationship target against the folder of the part that names it.
std::string resolve_part_path(std::string_view folder, std::string_view target) {
  // A leading slash means the package root. From the folder "xl/", "worksheets/sheet1.xml" gives
  // "xl/worksheets/sheet1.xml" and "../docProps/app.xml" gives "docProps/app.xml".
  std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(folder) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(start, slash - start);
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb above the
      // package root.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// Keeps the trailing slash so that names can be appended directly: "xl/workbook.xml" gives "xl/",
// and a path without a slash gives an empty folder.
std::string folder_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
}

// One entry of a .rels part. Sheets refer to id, type is matched by its ending, and target still
// has to go through resolve_part_path.
struct Relationship {
  std::string id, type, target;
};

// ------------------------------------------------------------------ XLSX

class XlsxWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path);
  Result<void> stream_cells(std::size_t sheet, const CellVisitor& visit) override;
  Result<SheetRange> range(std::size_t sheet) override;

 private:
  // Private because a book is of no use until open() has filled in the index, the names and the
  // sheets.
  explicit XlsxWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}
  // Looks in index_, so it finds nothing until open() has built it. Of several entries under one
  // name the first is taken.
  std::optional<std::uint64_t> member(std::string_view name) const {
    auto found = entries_named(index_, name);
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  Result<std::vector<Relationship>> relationships(std::string_view part) const;
  Result<void> read_shared_strings(std::uint64_t index);

  ZipArchive archive_;
  EntryIndex index_;
  // Texts by position; a cell of type "s" holds an index into this list.
  std::vector<std::string> shared_;
  // One slot for each name in names_, left empty when the sheet's part was not found.
  std::vector<std::optional<std::uint64_t>> sheets_;
};

// A missing .rels part gives an empty list rather than an error, which lets open() fall back on
// the usual part names.
Result<std::vector<Relationship>> XlsxWorkbook::relationships(std::string_view part) const {
  std::vector<Relationship> out;
  auto index = member(part);
  if (!index) return out;
  KESTRABEL_TRY_VOID(read_xml_member(archive_, *index, [&](XmlEvent& event) {
    if (event.kind == XmlEvent::Kind::START && local_name(event.name) == "Relationship") {
      Relationship rel;
      for (const auto& [key, value] : attribute_pairs(event.attributes)) {
        if (key == "Id") rel.id = owned_attribute_value(value);
        if (key == "Type") rel.type = owned_attribute_value(value);
        if (key == "Target") rel.target = owned_attribute_value(value);
      }
      out.push_back(std::move(rel));
    }
    return true;
  }));
  return out;
}

// Adds one entry per si element, empty ones included, because cells refer to strings by position.
// The runs of one item are joined, so "To" and "tal" give "Total", and phonetic guides inside rPh
// are left out.
Result<void> XlsxWorkbook::read_shared_strings(std::uint64_t index) {
  std::string current;
  bool in_item = false, in_text = false;
  int phonetic = 0;
  return read_xml_member(archive_, index, [&](XmlEvent& event) {
    if (event.kind == XmlEvent::Kind::START || event.kind == XmlEvent::Kind::END) {
      bool start = event.kind == XmlEvent::Kind::START;
      std::string_view local = local_name(event.name);
      if (local == "si") {
        if (start) {
          current.clear();
          in_item = true;
        } else if (in_item) {
          shared_.push_back(std::move(current));
          // A moved-from string has no guaranteed content, so it is cleared before it is used
          // again.
          current.clear();
          in_item = false;
        }
      } else if (local == "rPh") {
        // Held at 0, as a stray end tag would otherwise make the depth negative and shut out the
        // text that follows.
        phonetic = std::max(0, phonetic + (start ? 1 : -1));
      } else if (local == "t") {
        in_text = start;
      }
      return true;
    }
    if (in_item && in_text && phonetic == 0) append_character_data(current, event);
    return true;
  });
}

// The order matters: the entry index comes first because part lookups use it, then the root
// relationships name the workbook part, and that part's own relationships locate the shared
// strings and the sheets.
Result<std::unique_ptr<Workbook>> XlsxWorkbook::open(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return fail("Xlsx error: " + file.error().text);
  auto archive = ZipArchive::open(std::move(*file), ARCHIVE_ENTRY_CAP);
  if (!archive) return fail("Xlsx error: not a ZIP archive (" + archive.error() + ")");
  std::unique_ptr<XlsxWorkbook> book(new XlsxWorkbook(std::move(*archive)));
  book->index_ = build_entry_index(book->archive_);

  std::string workbook_path = "xl/workbook.xml";
  auto roots = book->relationships("_rels/.rels");
  if (!roots) return fail("Xlsx error: " + roots.error());
  for (const auto& rel : *roots) {
    // The first usable match wins; without one the path stays at xl/workbook.xml.
    if (rel.type.ends_with("/officeDocument") && !rel.target.empty()) {
      workbook_path = resolve_part_path("", rel.target);
      break;
    }
  }
  auto workbook = book->member(workbook_path);
  if (!workbook) return fail("Xlsx error: the workbook part " + workbook_path + " is missing");
  std::string folder = folder_of(workbook_path);
  // For "xl/workbook.xml" this gives "xl/_rels/workbook.xml.rels".
  std::string rels_path = folder + "_rels/" + workbook_path.substr(folder.size()) + ".rels";
  auto rels = book->relationships(rels_path);
  if (!rels) return fail("Xlsx error: " + rels.error());

  std::vector<std::pair<std::string, std::string>> listed;  // name, relationship id
  auto read = read_xml_member(book->archive_, *workbook, [&](XmlEvent& event) {
    if (event.kind == XmlEvent::Kind::START && local_name(event.name) == "sheet") {
      std::string name, id;
      for (const auto& [key, value] : attribute_pairs(event.attributes)) {
        if (key == "name") name = owned_attribute_value(value);
        // The relationship id is accepted under whatever prefix the file uses. The separate
        // sheetId attribute does not match, having no ":id" ending.
        if (key == "id" || key.ends_with(":id")) id = owned_attribute_value(value);
      }
      listed.emplace_back(std::move(name), std::move(id));
    }
    return true;
  });
  if (!read) return fail("Xlsx error: " + read.error());

  std::optional<std::uint64_t> shared;
  for (const auto& rel : *rels) {
    if (rel.type.ends_with("/sharedStrings")) shared = book->member(resolve_part_path(folder, rel.target));
  }
  // Also tried when the relationship points at a part that is not there. A workbook with no shared
  // strings part still opens.
  if (!shared) shared = book->member(folder + "sharedStrings.xml");
  if (shared) {
    if (auto strings = book->read_shared_strings(*shared); !strings) {
      return fail("Xlsx error: the shared strings could not be read (" + strings.error() + ")");
    }
  }
  // Names and slots are pushed in pairs. A sheet whose relationship or part is missing keeps an
  // empty slot, so the sheets after it keep their index and the error comes only when that sheet
  // is read.
  for (auto& [name, id] : listed) {
    std::optional<std::uint64_t> at;
    for (const auto& rel : *rels) {
      if (rel.id == id) {
        at = book->member(resolve_part_path(folder, rel.target));
        break;
      }
    }
    book->names_.push_back(std::move(name));
    book->sheets_.push_back(at);
  }
  return std::unique_ptr<Workbook>(std::move(book));
}

// Walks the sheet's XML and calls visit at the end tag of each cell, blank ones included, with row
// and column counted from 0. The text may point into a buffer that the next cell reuses, so a
// visitor must copy what it keeps. A visitor returning false ends the walk without an error.
Result<void> XlsxWorkbook::stream_cells(std::size_t sheet, const CellVisitor& visit) {
  if (sheet >= sheets_.size() || !sheets_[sheet]) {
    return fail(std::string("Xlsx error: the sheet's part is missing"));
  }
  // Starts at -1 so that a first row without a number becomes row 0.
  std::int64_t row = -1;
  std::uint32_t next_column = 0;
  bool in_cell = false, in_value = false, in_inline = false, in_text = false;
  bool has_value = false;
  int phonetic = 0;
  std::uint32_t cell_row = 0, cell_column = 0;
  std::string type, value;
  bool stopped = false;
  // Turns the collected type and raw value into a kind and a text. A cell without a value, or with
  // a shared string index that is unreadable or out of range, stays EMPTY.
  auto finish = [&]() -> bool {
    CellKind kind = CellKind::EMPTY;
    std::string_view text = value;
    // Declared outside the branches because text may point into it until visit returns.
    std::string formatted;
    if (has_value) {
      if (type == "s") {
        std::uint64_t i = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), i);
        if (ec == std::errc() && end == value.data() + value.size() && i < shared_.size()) {
          kind = CellKind::SHARED_TEXT;
          text = shared_[i];
        }
      } else if (type == "str" || type == "inlineStr") {
        kind = CellKind::TEXT;
      } else if (type == "b") {
        kind = CellKind::BOOLEAN;
        text = value == "1" || value == "true" ? "true" : "false";
      } else if (type == "e") {
        kind = CellKind::ERROR;
        // Written as "#DATA!", the text biff_error_text uses too.
        if (value == "#GETTING_DATA") text = "#DATA!";
      } else if (type == "d") {
        kind = CellKind::ISO;
      } else if (!value.empty()) {
        // Numbers go through float_text, so "1E3" becomes "1000"; a value that does not parse is
        // kept as text rather than dropped.
        if (auto number = parse_double(value)) {
          kind = CellKind::FLOAT;
          formatted = float_text(*number);
          text = formatted;
        } else {
          kind = CellKind::TEXT;
        }
      }
    }
    return visit(cell_row, cell_column, kind, text);
  };
  auto read = read_xml_member(archive_, *sheets_[sheet], [&](XmlEvent& event) {
    if (event.kind == XmlEvent::Kind::START) {
      std::string_view local = local_name(event.name);
      if (local == "row") {
        auto r = attribute_text(event.attributes, "r");
        std::uint64_t number = 0;
        // Row numbers start at 1 in the file. A row without a usable number follows the one before
        // it: an r of 5 gives 4, and a next row without r gives 5.
        if (r && std::from_chars(r->data(), r->data() + r->size(), number).ec == std::errc() &&
            number >= 1 && number <= UINT32_MAX) {
          row = static_cast<std::int64_t>(number) - 1;
        } else {
          row += 1;
        }
        next_column = 0;
      } else if (local == "c") {
        in_cell = true;
        has_value = false;
        value.clear();
        auto t = attribute_text(event.attributes, "t");
        // The default "n" matches none of the types named in finish, so the cell takes the numeric
        // path.
        type = t ? std::string(*t) : "n";
        std::optional<std::pair<std::uint32_t, std::uint32_t>> at;
        if (auto r = attribute_text(event.attributes, "r")) at = parse_cell_reference(*r);
        // The cell's own reference wins over the running position, for the row as well as the
        // column.
        if (at) {
          cell_row = at->first;
          cell_column = at->second;
        } else {
          cell_row = static_cast<std::uint32_t>(std::max<std::int64_t>(row, 0));
          cell_column = next_column;
        }
      } else if (in_cell && local == "v") {
        in_value = true;
        // Set by the tag and not by its text, so a "str" cell with an empty v is TEXT with no
        // characters rather than EMPTY.
        has_value = true;
      } else if (in_cell && local == "is") {
        in_inline = true;
        has_value = true;
      } else if (in_inline && local == "rPh") {
        phonetic += 1;
      } else if (in_inline && local == "t") {
        in_text = true;
      }
      return true;
    }
    if (event.kind == XmlEvent::Kind::END) {
      std::string_view local = local_name(event.name);
      if (local == "c" && in_cell) {
        // The flags and the phonetic depth end with the cell, so nothing left open inside it
        // carries over to the next.
        in_cell = in_value = in_inline = in_text = false;
        phonetic = 0;
        // A next cell without a reference follows this one; at the last 32-bit column the position
        // stays put instead of wrapping to 0.
        next_column = cell_column == UINT32_MAX ? cell_column : cell_column + 1;
        if (!finish()) {
          stopped = true;
          return false;
        }
      } else if (local == "v") {
        in_value = false;
      } else if (local == "is") {
        in_inline = false;
      } else if (local == "rPh") {
        phonetic = std::max(0, phonetic - 1);
      } else if (local == "t") {
        in_text = false;
      }
      return true;
    }
    // Collects the stored value, or inline text outside phonetic guides. Formula text in an f
    // element is not collected.
    if (in_value || (in_inline && in_text && phonetic == 0)) append_character_data(value, event);
    return true;
  });
  if (!read) return fail("Xlsx error: " + read.error());
  return {};
}

// Copies the non-empty cells out of the stream, since the visitor's view does not outlast the
// call, and lets make_range order them.
Result<SheetRange> XlsxWorkbook::range(std::size_t sheet) {
  std::deque<SheetCell> cells;
  auto streamed = stream_cells(sheet, [&](std::uint32_t row, std::uint32_t column, CellKind kind,
                                          std::string_view text) {
    if (kind != CellKind::EMPTY) cells.push_back(SheetCell{row, column, std::string(text)});
    return true;
  });
  if (!streamed) return fail(streamed.error());
  return make_range(std::move(cells));
}

// ------------------------------------------------------------------- ODS

class OdsWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path);
  // After open() the ranges are already finished, so there is nothing to stream; callers must use
  // range() for this format.
  Result<void> stream_cells(std::size_t, const CellVisitor&) override {
    return fail(std::string("Ods error: cells are read by range"));
  }
  // Moves the range out rather than copying it, so fetch a sheet once and do not count on a second
  // call for its cells.
  Result<SheetRange> range(std::size_t sheet) override {
    if (sheet >= ranges_.size()) return fail(std::string("Ods error: no such sheet"));
    return std::move(ranges_[sheet]);
  }

 private:
  // One range for each named table, in the order of names_.
  std::vector<SheetRange> ranges_;
};

// What the reader holds of one workbook at most; the pre-scan keeps a
// workbook's grids within this, so only an unscanned file meets it.
constexpr std::uint64_t kOdsCellCap = SPREADSHEET_GRID_CAP;

// Reads the whole workbook in one pass, with the visitor testing inner states before outer ones.
// Columns are repeated when a cell closes and rows when a row closes, and both kinds of copy count
// towards one limit on the cells held.
Result<std::unique_ptr<Workbook>> OdsWorkbook::open(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return fail("Ods error: " + file.error().text);
  auto archive = ZipArchive::open(std::move(*file), ARCHIVE_ENTRY_CAP);
  if (!archive) return fail("Ods error: not a ZIP archive (" + archive.error() + ")");
  std::uint64_t budget = 4096;
  auto mimetype = read_archive_entry(*archive, "mimetype", budget);
  // The match is exact, so even a trailing newline refuses the package.
  if (mimetype.kind != ArchiveEntry::Kind::BYTES ||
      mimetype.bytes != "application/vnd.oasis.opendocument.spreadsheet") {
    return fail(std::string("Ods error: the package is not an OpenDocument spreadsheet"));
  }
  // Looked at before content.xml, so that an encrypted workbook is reported as password protected
  // and not as broken XML.
  if (auto manifest = archive->find("META-INF/manifest.xml")) {
    bool encrypted = false;
    auto read = read_xml_member(*archive, *manifest, [&](XmlEvent& event) {
      if (event.kind == XmlEvent::Kind::START && local_name(event.name) == "encryption-data") {
        encrypted = true;
        return false;
      }
      return true;
    });
    if (encrypted) return fail(std::string("Ods error: Workbook is password protected"));
    if (!read) return fail("Ods error: the manifest could not be read (" + read.error() + ")");
  }
  auto content = archive->find("content.xml");
  if (!content) return fail(std::string("Ods error: content.xml is missing"));

  std::unique_ptr<OdsWorkbook> book(new OdsWorkbook());
  std::deque<SheetCell> cells;
  std::vector<SheetCell> row_cells;
  // Counts over the whole workbook and is not reset between sheets.
  std::uint64_t held = 0;
  bool too_many = false;
  int table_depth = 0;     // table:table elements open inside the current sheet
  int skipped_tables = 0;  // nameless tables being passed over
  bool in_sheet = false, in_row = false, in_cell = false, text_content = false;
  int annotation = 0;
  bool first_paragraph = true;
  std::uint64_t row = 0, rows_repeated = 1, column = 0, columns_repeated = 1;
  CellKind kind = CellKind::EMPTY;
  std::string text;

  // An absent or unreadable count is read as 1 here; the pre-scan is the place that refuses
  // unreadable ones.
  auto count = [](std::string_view attributes, std::string_view name) {
    auto n = attribute_count(attributes, name, true);
    return n.kind == AttributeCount::Kind::NUMBER ? n.value : std::uint64_t{1};
  };
  auto read = read_xml_member(*archive, *content, [&](XmlEvent& event) {
    const bool start = event.kind == XmlEvent::Kind::START;
    const bool end = event.kind == XmlEvent::Kind::END;
    if (skipped_tables > 0) {
      // Tables nested in the nameless one are counted, so the skip ends at its own end tag and not
      // at an inner one.
      if (start && event.name == "table:table") skipped_tables += 1;
      if (end && event.name == "table:table") skipped_tables -= 1;
      return true;
    }
    if (!in_sheet) {
      if (start && event.name == "table:table") {
        auto name = attribute_text(event.attributes, "table:name");
        if (!name) {
          skipped_tables = 1;
          return true;
        }
        book->names_.push_back(owned_attribute_value(*name));
        in_sheet = true;
        table_depth = 0;
        row = 0;
        cells.clear();
      }
      return true;
    }
    if (in_cell) {
      // Notes are passed over before the text rules below, which would otherwise add the note's
      // paragraphs to the cell.
      if (annotation > 0) {
        if (start && event.name == "office:annotation") annotation += 1;
        if (end && event.name == "office:annotation") annotation -= 1;
        return true;
      }
      if (start) {
        if (event.name == "office:annotation") {
          annotation = 1;
        } else if (text_content && event.name == "text:p") {
          if (!first_paragraph) text += '\n';
          first_paragraph = false;
        } else if (text_content && event.name == "text:s") {
          // Limited to 1048576 spaces for one element, because the count comes from the file and
          // the spaces are really stored.
          std::uint64_t spaces = std::min<std::uint64_t>(count(event.attributes, "text:c"), 1048576);
          text.append(spaces, ' ');
        } else if (text_content && event.name == "text:tab") {
          text += '\t';
        } else if (text_content && event.name == "text:line-break") {
          text += '\n';
        }
        return true;
      }
      if (end && (event.name == "table:table-cell" || event.name == "table:covered-table-cell")) {
        in_cell = false;
        // A string cell with neither text nor a paragraph counts as blank; one with an empty
        // text:p stays TEXT with no characters.
        if (kind == CellKind::TEXT && text.empty() && first_paragraph) kind = CellKind::EMPTY;
        if (kind != CellKind::EMPTY) {
          for (std::uint64_t i = 0; i < columns_repeated && column + i <= UINT32_MAX; ++i) {
            // Counts the first copy of the row, and the row's end tag counts the further ones: 3
            // columns over 4 rows add 3 here and 9 there, 12 in all.
            if (++held > kOdsCellCap) {
              too_many = true;
              return false;
            }
            // The row is written as 0 for now; the real number is set when the row closes, as one
            // cell may land in several rows.
            row_cells.push_back(SheetCell{0, static_cast<std::uint32_t>(column + i), text});
          }
        }
        // Blank cells move the column on too, so later values keep their place.
        column = saturating_add(column, columns_repeated);
        return true;
      }
      if (text_content) append_character_data(text, event);
      return true;
    }
    if (in_row) {
      if (start && (event.name == "table:table-cell" || event.name == "table:covered-table-cell")) {
        in_cell = true;
        annotation = 0;
        first_paragraph = true;
        columns_repeated = count(event.attributes, "table:number-columns-repeated");
        text.clear();
        text_content = false;
        kind = CellKind::EMPTY;
        auto type = attribute_text(event.attributes, "office:value-type");
        std::string_view t = type ? *type : std::string_view();
        auto value_of = [&](std::string_view name) {
          auto raw = attribute_text(event.attributes, name);
          return raw ? std::optional<std::string>(owned_attribute_value(*raw)) : std::nullopt;
        };
        // In the typed branches a cell without its value attribute stays EMPTY. A number that does
        // not parse is kept as written.
        if (t == "float" || t == "percentage" || t == "currency") {
          if (auto value = value_of("office:value")) {
            auto number = parse_double(*value);
            kind = CellKind::FLOAT;
            text = number ? float_text(*number) : *value;
          }
        } else if (t == "date" || t == "time") {
          if (auto value = value_of(t == "date" ? "office:date-value" : "office:time-value")) {
            kind = CellKind::ISO;
            text = *value;
          }
        } else if (t == "boolean") {
          if (auto value = value_of("office:boolean-value")) {
            kind = CellKind::BOOLEAN;
            text = *value == "true" ? "true" : "false";
          }
        } else if (t == "string") {
          kind = CellKind::TEXT;
          if (auto value = value_of("office:string-value")) {
            text = *value;
          } else {
            // The body is read only when office:string-value is absent; reading both would append
            // the shown text to the attribute's.
            text_content = true;
          }
        }
        return true;
      }
      if (end && event.name == "table:table-row") {
        in_row = false;
        // A repeated row without values just moves the row number on, so a million blank rows cost
        // one addition.
        if (!row_cells.empty()) {
          for (std::uint64_t r = 0; r < rows_repeated && row + r <= UINT32_MAX; ++r) {
            for (const auto& cell : row_cells) {
              // The first row's cells were counted as they closed, so counting starts at the
              // second copy.
              if (r > 0 && ++held > kOdsCellCap) {
                too_many = true;
                return false;
              }
              cells.push_back(SheetCell{static_cast<std::uint32_t>(row + r), cell.column, cell.text});
            }
          }
          row_cells.clear();
        }
        row = saturating_add(row, rows_repeated);
      }
      return true;
    }
    // Inner tables are counted so that their end tags do not close the sheet.
    if (start && event.name == "table:table") table_depth += 1;
    if (end && event.name == "table:table") {
      if (table_depth > 0) {
        table_depth -= 1;
      } else {
        in_sheet = false;
        book->ranges_.push_back(make_range(std::move(cells)));
        // The list was moved from, so it is cleared to a known state before the next sheet.
        cells.clear();
      }
    } else if (start && event.name == "table:table-row") {
      in_row = true;
      rows_repeated = count(event.attributes, "table:number-rows-repeated");
      column = 0;
      row_cells.clear();
    }
    return true;
  });
  // read_xml_member does not treat the visitor's stop as an error, so this flag is what tells that
  // the limit was met.
  if (too_many) return fail(std::string("Ods error: the workbook holds more cells than this reader will"));
  if (!read) return fail("Ods error: " + read.error());
  // When the events end inside a sheet, that sheet still gets a range, which keeps ranges_ as long
  // as names_.
  if (in_sheet) book->ranges_.push_back(make_range(std::move(cells)));
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace

// Maps a BIFF error byte to its cell text. A code not listed gives an empty string, which callers
// have to expect.
std::string_view biff_error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
    default: return "";
  }
}

// Puts cells in row, then column order, settles duplicates and works out the bounds. With no cells
// the result is a default SheetRange, so check for cells before using its bounds.
SheetRange make_range(std::deque<SheetCell> cells) {
  auto before = [](const SheetCell& a, const SheetCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  // Cells nearly always arrive in order; sorting would hold a second copy.
  if (!std::is_sorted(cells.begin(), cells.end(), before)) std::stable_sort(cells.begin(), cells.end(), before);
  // Of two values at one place the later in file order stands.
  std::size_t kept = 0;
  // Relies on the order above: sorting makes duplicates neighbours, and a stable sort keeps them
  // in file order. The list is compacted in place, so a at (0,0), b at (0,0) and c at (0,1) end as
  // b and c with kept at 2.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].column == cells[i].column) {
      cells[kept - 1] = std::move(cells[i]);
    } else {
      // Skips the move when source and target are the same cell, since moving a string onto itself
      // may lose its text.
      if (kept != i) cells[kept] = std::move(cells[i]);
      ++kept;
    }
  }
  cells.resize(kept);
  SheetRange range;
  if (cells.empty()) return range;
  // Sorted order puts the row bounds at the two ends. Columns need a pass over the cells, starting
  // from reversed limits so that the first cell sets both.
  range.first_row = cells.front().row;
  range.last_row = cells.back().row;
  range.first_column = UINT32_MAX;
  range.last_column = 0;
  for (const auto& cell : cells) {
    range.first_column = std::min(range.first_column, cell.column);
    range.last_column = std::max(range.last_column, cell.column);
  }
  range.cells = std::move(cells);
  return range;
}

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path, WorkbookKind kind) {
  switch (kind) {
    case WorkbookKind::XLSX:
      return XlsxWorkbook::open(path);
    case WorkbookKind::ODS:
      return OdsWorkbook::open(path);
    case WorkbookKind::XLS:
      return open_xls_workbook(path);
  }
  // Reached only when kind holds a value that none of the cases names.
  return fail(std::string("unknown workbook kind"));
}

}  // namespace kestrabel::ingest
