#pragma once

// Old-style workbooks: the compound document file around them and a survey
// of their record stream that measures, without building, what reading the
// cells would take.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kestrabel/ingest/files/file_access.hpp"

namespace kestrabel::ingest {

struct SurveyBudget {
  std::uint64_t globals_text_limit = 67108864;
  std::uint64_t cell_text_limit = 67108864;
  std::uint64_t sheets_limit = 1000;
  std::uint64_t formula_alloc_limit = 134217728;
  std::uint64_t formula_work_limit = 4294967296;
  std::uint64_t records_limit = 0;

  std::uint64_t globals_cost = 0;
  std::uint64_t cell_text = 0;
  std::uint64_t formula_alloc = 0;
  std::uint64_t formula_work = 0;
  std::uint64_t records = 0;
};

struct SheetSummary {
  std::string name;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::uint64_t grid_cells = 0;
  std::uint64_t cells = 0;
  std::uint64_t declared_rows = 0;
  std::uint64_t declared_columns = 0;
  std::uint64_t text = 0;
  std::uint64_t formula_alloc = 0;
  std::uint64_t formula_work = 0;
  std::uint64_t records = 0;
};

enum class SurveyRefusalKind { LOOPS = 0, TEXT = 1, FORMULA_ALLOCATION = 2, FORMULA_WORK = 3, SHEETS = 4, PIECES = 5 };

struct SurveyRefusal {
  SurveyRefusalKind kind = SurveyRefusalKind::LOOPS;
  std::optional<std::uint64_t> count;  // SHEETS: the sheet records
};

struct SurveyNothing {};

// Nothing to say, a refusal, or one summary per sheet record.
using SurveyOutcome = std::variant<SurveyNothing, SurveyRefusal, std::vector<SheetSummary>>;

// Operand counts of fixed-argument calls of the built-in functions 0 to 484.
extern const std::array<std::uint8_t, 485> FUNCTION_ARGUMENT_COUNTS;

// The survey of one workbook stream.
SurveyOutcome biff_records(std::span<const std::uint8_t> stream, SurveyBudget& budget);

// The compound document file, read forward from its start, and the survey
// of its workbook stream. The records limit is set from the stream.
SurveyOutcome read_biff_workbook(OpenFile file, std::uint64_t size, SurveyBudget budget);

// The workbook stream of a compound document file ("Workbook", "Book",
// "WORKBOOK" or "BOOK"), or why there is none.
struct CompoundProblem {
  enum class Code { TOO_LARGE, NOT_COMPOUND, MALFORMED, NO_WORKBOOK };
  Code code = Code::NOT_COMPOUND;
};
std::variant<CompoundProblem, std::vector<std::uint8_t>> compound_workbook_stream(OpenFile file,
                                                                                 std::uint64_t size);

// The character set of a workbook code page; none for one not in the table.
std::optional<std::string> biff_code_page_charset(std::uint16_t code_page);

// A survey outcome as the one line `kestrabel-ingest-cli xls-survey` prints.
std::string survey_outcome_json(const SurveyOutcome& outcome);

}  // namespace kestrabel::ingest
