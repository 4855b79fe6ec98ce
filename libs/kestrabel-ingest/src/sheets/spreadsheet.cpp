// read_spreadsheet: the pre-scan by kind, then every sheet read within the
// workbook's text and cell budgets and laid out as TAB-separated lines.

#include "kestrabel/ingest/sheets/spreadsheet.hpp"

#include <array>

#include "kestrabel/ingest/sheets/biff.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "sheets/sheet_reader.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

constexpr std::uint64_t kMiB = 1048576;

// The extension after the file name's last ".", ASCII letters lower-cased;
// none for a name without one, a name whose only "." leads, and "..".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  // Only the last dot counts, so "a.tar.XLS" gives "xls", while "book." gives an empty extension,
  // which matches no kind.
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  const std::string ext = name.substr(dot + 1);
  // An extension that is not UTF-8 gives none, and read_spreadsheet then refuses the file as a
  // kind it cannot read.
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ascii_lower(ext);
}

// A refusal is a document with a note and no text or tables, so callers see the sentence in place
// of content.
DocumentText refused(std::string sentence) {
  DocumentText out;
  out.note = std::move(sentence);
  return out;
}

std::string old_file_refusal(std::uint64_t size) {
  // The division rounds down, so a file of 20.9 MB is reported as 20 MB.
  return "this spreadsheet is " + std::to_string(size / kMiB) +
         " MB, which is more than this will read as an old-style Excel workbook, so it has been "
         "left alone. Saving it again as .xlsx usually brings it within reach.";
}

// Turns the survey's reason into the sentence shown to the user. The two formula kinds share one
// sentence, and a sheet refusal without a count reports 0.
std::string survey_refusal(const SurveyRefusal& refusal) {
  switch (refusal.kind) {
    case SurveyRefusalKind::LOOPS:
      return "this spreadsheet's contents loop back on themselves or claim far more room than they "
             "hold, so it has been left alone rather than read as far as it goes. Opening it and "
             "saving it again usually settles it.";
    case SurveyRefusalKind::TEXT:
      return "this spreadsheet makes room for more than " + std::to_string(WORKBOOK_TEXT_BUDGET / kMiB) +
             " MB of text, counting each piece at the length it claims, which is more than this will "
             "hold at once, so it has been left alone. Opening it and saving it again usually "
             "settles it.";
    case SurveyRefusalKind::FORMULA_ALLOCATION:
    case SurveyRefusalKind::FORMULA_WORK:
      return "this spreadsheet's formulas spell out to more text than this will build, so it has "
             "been left alone. Opening it and saving it again, or saving a copy with values in place "
             "of formulas, usually settles it.";
    case SurveyRefusalKind::SHEETS:
      return too_many_sheets_refusal(refusal.count.value_or(0));
    case SurveyRefusalKind::PIECES:
      return "this spreadsheet's contents are split into more pieces than this will put back "
             "together, so it has been left alone. Opening it and saving it again usually settles "
             "it.";
  }
  // Reached only by a kind outside the cases above.
  return "";
}

bool holds_visible_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // utf8_at sets the length of the character it reads, so the loop steps by whole characters and
    // never tests the middle of a multi-byte one.
    std::size_t length = 1;
    char32_t c = utf8_at(text, i, length);
    if (!is_unicode_space(c)) return true;
    i += length;
  }
  return false;
}

// Appends the sheet's kept rows to the text and gives its table.
DocumentTable lay_out(const std::string& name, SheetRange range, std::string& text) {
  // Needs a range that is not empty and whose cells stand row by row, since a row is taken as the
  // run of neighbouring cells with the same row number. A row whose cells hold nothing but space
  // is dropped from both the text and the table.
  DocumentTable table;
  table.name = name;
  // Both ends count: columns 2 to 4 give a width of 3.
  const std::size_t width = range.last_column - range.first_column + 1;
  // Rows without any value hold only empty texts and are never kept, so
  // only the rows that hold a cell are looked at.
  auto& cells = range.cells;
  while (!cells.empty()) {
    std::size_t end = 0;
    while (end < cells.size() && cells[end].row == cells.front().row) ++end;
    bool keep = false;
    for (std::size_t k = 0; k < end && !keep; ++k) keep = holds_visible_character(cells[k].text);
    if (keep) {
      std::vector<std::string> row(width);
      // Positions are relative to the first column, so with columns 2 to 4 a cell in column 3
      // lands at index 1. Columns without a cell stay empty and still get their tab, which keeps
      // the columns of kept rows aligned. If two cells share a column, the later one wins.
      for (std::size_t k = 0; k < end; ++k) row[cells[k].column - range.first_column] = std::move(cells[k].text);
      for (std::size_t c = 0; c < width; ++c) {
        if (c > 0) text += '\t';
        text += row[c];
      }
      text += '\n';
      table.rows.push_back(std::move(row));
    }
    // The front of the list must move on to the next row, or the outer loop would not end. At
    // least the front cell itself is removed each time, because it matches its own row.
    cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // A blank line closes the sheet, even when no row was kept.
  text += '\n';
  return table;
}

std::string sheet_unreadable_refusal(std::string_view sheet, std::string_view description) {
  return "the sheet " + std::string(sheet) + " could not be read (" + std::string(description) +
         "), so it has been left out. Opening the workbook and saving it again usually settles it.";
}

// The cell pre-pass of one XLSX sheet: nothing, or its refusal; `cost` is
// the sheet's text cost so far.
Refusal xlsx_cell_prepass(Workbook& book, std::size_t sheet, std::uint64_t text_left,
                          std::uint64_t cells_left, std::uint64_t& cost) {
  // Walks the sheet's cells as a stream and stops at the first budget that is passed, so an
  // oversized sheet is refused before read_spreadsheet asks for its range. The extent grows cell
  // by cell, since the grid is set by the outermost cells and not by how many there are.
  const std::string& name = book.sheet_names()[sheet];
  Refusal refusal;
  bool extent = false;
  std::uint32_t low_row = 0, high_row = 0, low_column = 0, high_column = 0;
  auto streamed = book.stream_cells(sheet, [&](std::uint32_t row, std::uint32_t column, CellKind kind,
                                               std::string_view text) {
    // Empty cells cost nothing and do not widen the extent.
    if (kind == CellKind::EMPTY) return true;
    // Each remaining cell costs a flat 32, and the three text kinds add their bytes: a 10-byte
    // text costs 42, a number 32.
    cost = saturating_add(cost, 32);
    if (kind == CellKind::TEXT || kind == CellKind::SHARED_TEXT || kind == CellKind::ISO) {
      cost = saturating_add(cost, text.size());
    }
    if (cost > text_left) {
      refusal = workbook_text_refusal(name);
      return false;
    }
    if (!extent) {
      extent = true;
      low_row = high_row = row;
      low_column = high_column = column;
    } else {
      low_row = std::min(low_row, row);
      high_row = std::max(high_row, row);
      low_column = std::min(low_column, column);
      high_column = std::max(high_column, column);
    }
    // Widened to 64 bits before the 1 is added, so a span over the full 32-bit range cannot wrap
    // to 0. Cells in rows 5 and 9 and columns 1 and 3 make a grid of 5 by 3, or 15, however few of
    // them are filled.
    std::uint64_t rows = std::uint64_t{high_row} - low_row + 1;
    std::uint64_t columns = std::uint64_t{high_column} - low_column + 1;
    // The cap for a single sheet is tested before what the workbook has left, so a sheet too large
    // on its own is told so with its dimensions.
    if (saturating_mul(rows, columns) > SPREADSHEET_GRID_CAP) {
      refusal = grid_refusal(name, rows, columns);
      return false;
    }
    if (saturating_mul(rows, columns) > cells_left) {
      refusal = workbook_cells_refusal(name);
      return false;
    }
    return true;
  });
  (void)streamed;  // a sheet that cannot be streamed is left to the range read
  return refusal;
}

}  // namespace

// Returning nothing means no objection, not that the file is sound: one that cannot be opened, or
// lacks the signature, passes here and is left to open_workbook.
Refusal xls_prescan(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return std::nullopt;
  auto facts = file->facts();
  if (!facts) return std::nullopt;
  const std::uint64_t size = facts->size;
  std::array<std::uint8_t, 8> signature{};
  auto n = file->read_full(signature);
  if (!n || *n != signature.size() ||
      signature != std::array<std::uint8_t, 8>{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) {
    return std::nullopt;
  }
  if (size > OLD_WORKBOOK_FILE_CAP) return old_file_refusal(size);
  // The signature check moved the position on by 8 bytes, and the workbook reader is to start from
  // the beginning.
  if (!file->seek(0)) return std::nullopt;
  SurveyBudget budget;
  budget.globals_text_limit = 67108864;
  budget.cell_text_limit = 67108864;
  budget.sheets_limit = WORKBOOK_SHEET_CAP;
  budget.formula_alloc_limit = 134217728;
  budget.formula_work_limit = 4294967296;
  auto outcome = read_biff_workbook(std::move(*file), size, budget);
  if (std::holds_alternative<SurveyNothing>(outcome)) return std::nullopt;
  if (auto* refusal = std::get_if<SurveyRefusal>(&outcome)) return survey_refusal(*refusal);
  const auto& summaries = std::get<std::vector<SheetSummary>>(outcome);
  if (summaries.size() > WORKBOOK_SHEET_CAP) return too_many_sheets_refusal(summaries.size());
  std::uint64_t grid_total = 0, cell_total = 0;
  for (const auto& sheet : summaries) {
    // The product has its own limit because both sides can be within range and still multiply too
    // high: 65536 rows by 122 columns is 7995392 and passes, by 123 it is 8060928 and is refused.
    if (sheet.declared_rows > 65536 || sheet.declared_columns > 256 ||
        saturating_mul(sheet.declared_rows, sheet.declared_columns) > 8000000) {
      return grid_refusal(sheet.name, sheet.declared_rows, sheet.declared_columns);
    }
    // What earlier sheets have used is taken off first, so the sheets share one grid allowance.
    std::uint64_t left = grid_total > SPREADSHEET_GRID_CAP ? 0 : SPREADSHEET_GRID_CAP - grid_total;
    if (auto refusal = sheet_grid_check(sheet.name, sheet.rows, sheet.columns, left)) return refusal;
    grid_total = saturating_add(grid_total, sheet.grid_cells);
    cell_total = saturating_add(cell_total, sheet.cells);
    if (grid_total > SPREADSHEET_GRID_CAP || cell_total > SPREADSHEET_GRID_CAP) {
      return workbook_cells_refusal(sheet.name);
    }
  }
  return std::nullopt;
}

DocumentText read_spreadsheet(const std::filesystem::path& path) {
  auto ext = extension_of(path);
  WorkbookKind kind;
  if (ext == "xlsx" || ext == "xlsm") {
    kind = WorkbookKind::XLSX;
  } else if (ext == "xls") {
    kind = WorkbookKind::XLS;
  } else if (ext == "ods") {
    kind = WorkbookKind::ODS;
  } else {
    return refused("this kind of spreadsheet cannot be read here");
  }
  // The pre-scan must come before open_workbook, so that a file over its limits is turned away
  // before the workbook is loaded.
  Refusal prescan = kind == WorkbookKind::XLSX ? xlsx_prescan(path)
                    : kind == WorkbookKind::XLS ? xls_prescan(path)
                                                : ods_prescan(path);
  if (prescan) return refused(std::move(*prescan));

  auto book = open_workbook(path, kind);
  if (!book) return refused("this spreadsheet could not be read: " + book.error());
  const auto& names = (*book)->sheet_names();
  // Checked again on the opened workbook, since a pre-scan that could not read the file raises no
  // objection.
  if (names.size() > WORKBOOK_SHEET_CAP) return refused(too_many_sheets_refusal(names.size()));

  DocumentText out;
  std::vector<std::string> refusals;
  // Both budgets run across the whole workbook, so a sheet's fate depends on the sheets before it.
  std::uint64_t text_left = WORKBOOK_TEXT_BUDGET;
  std::uint64_t cells_left = SPREADSHEET_GRID_CAP;
  for (std::size_t sheet = 0; sheet < names.size(); ++sheet) {
    const std::string& name = names[sheet];
    if (kind == WorkbookKind::XLSX) {
      std::uint64_t cost = 0;
      if (auto refusal = xlsx_cell_prepass(**book, sheet, text_left, cells_left, cost)) {
        refusals.push_back(std::move(*refusal));
        continue;
      }
      // Reached only by a sheet that passed, so a refused sheet uses up no text budget.
      text_left -= std::min(cost, text_left);
    }
    auto range = (*book)->range(sheet);
    if (!range) {
      // The result must not look complete when a sheet was left out.
      refusals.push_back(sheet_unreadable_refusal(name, range.error()));
      continue;
    }
    if (range->empty()) continue;
    std::uint64_t rows = std::uint64_t{range->last_row} - range->first_row + 1;
    std::uint64_t columns = std::uint64_t{range->last_column} - range->first_column + 1;
    std::uint64_t grid = saturating_mul(rows, columns);
    if (grid > SPREADSHEET_GRID_CAP) {
      refusals.push_back(grid_refusal(name, rows, columns));
      continue;
    }
    // A refused sheet leaves the budget as it was, so a later, smaller one may still fit. With 100
    // cells left and grids of 60, 50 and 40, the first leaves 40, the second is refused and the
    // third fits exactly.
    if (grid > cells_left) {
      refusals.push_back(workbook_cells_refusal(name));
      continue;
    }
    out.tables.push_back(lay_out(name, std::move(*range), out.text));
    cells_left -= grid;
  }
  // The sheets that could be read stay in the result, and the note joins the sentences for those
  // left out, in sheet order.
  if (!refusals.empty()) {
    std::string note;
    for (const auto& sentence : refusals) {
      if (!note.empty()) note += ' ';
      note += sentence;
    }
    out.note = std::move(note);
  }
  return out;
}

}  // namespace kestrabel::ingest
