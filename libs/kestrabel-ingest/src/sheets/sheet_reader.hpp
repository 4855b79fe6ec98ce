#pragma once

// Our workbook reader: sheet names, a streaming cell reader for XLSX sheets,
// and each sheet's range with its cell texts.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::ingest {

enum class WorkbookKind { XLSX, XLS, ODS };

enum class CellKind { EMPTY, INTEGER, FLOAT, TEXT, SHARED_TEXT, BOOLEAN, DATE_TIME, ISO, ERROR };

struct SheetCell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::string text;  // the value's text
};

// The cells holding a value, sorted by row and then column; the range
// covers them from the first to the last row and column. A deque grows
// without copying and frees its front as the layout takes the rows.
struct SheetRange {
  std::uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
  std::deque<SheetCell> cells;
  bool empty() const { return cells.empty(); }
};

// Each cell in file order; false stops the stream.
using CellVisitor =
    std::function<bool(std::uint32_t row, std::uint32_t column, CellKind kind, std::string_view text)>;

class Workbook {
 public:
  virtual ~Workbook() = default;
  const std::vector<std::string>& sheet_names() const { return names_; }
  // XLSX and XLSM only.
  virtual Result<void> stream_cells(std::size_t sheet, const CellVisitor& visit) = 0;
  virtual Result<SheetRange> range(std::size_t sheet) = 0;

 protected:
  std::vector<std::string> names_;
};

// Failures begin "Xlsx error: ", "Xls error: " or "Ods error: ".
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path, WorkbookKind kind);

// The text of an error code of the binary format (0x07 "#DIV/0!", ...);
// empty for an unknown code.
std::string_view biff_error_text(std::uint8_t code);

// Sorts the cells, keeps the last of two at one place and sets the bounds.
SheetRange make_range(std::deque<SheetCell> cells);

}  // namespace kestrabel::ingest
