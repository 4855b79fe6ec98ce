// Fuzz target: the first byte picks a CSV (even) or JSON (odd) record file;
// the rest is its bytes, decoded as the import decodes them and read into
// records, then made into candidates and source blocks as an import does.
// Must never crash; every record's text is the file's text between its
// offsets, its field spans lie inside it, its lines are in order, and every
// text a candidate or block keeps is well-formed UTF-8; blocks have
// distinct ids.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/foundation/utf8.hpp"

using namespace kestrabel::core::importing;

namespace {

void check_text(std::string_view text) {
  if (!kestrabel::is_valid_utf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool csv = data[0] % 2 == 0;
  const std::string text =
      decode_record_text(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  check_text(text);
  auto read = csv ? csv_records_of_text("records.csv", text) : json_records_of_text("records.json", text);
  if (!read) {
    check_text(read.error());
    return 0;
  }
  const StructuredRecords& records = read.value();
  if (records.text != text || records.fields.empty() || records.records.size() > STRUCTURED_RECORD_CAP) {
    std::abort();
  }
  std::uint64_t previous_row = 0;
  for (const StructuredRecord& record : records.records) {
    if (record.start > record.end || record.end > text.size() ||
        record.source != std::string_view(text).substr(record.start, record.end - record.start) ||
        record.row <= previous_row || record.line_start == 0 || record.line_start > record.line_end) {
      std::abort();
    }
    previous_row = record.row;
    for (const auto& [field, value] : record.values) {
      if (std::find(records.fields.begin(), records.fields.end(), field) == records.fields.end()) std::abort();
      check_text(value);
    }
    for (const auto& [field, span] : record.spans) {
      if (span.first > span.second || span.second > record.source.size()) std::abort();
    }
  }

  auto name = pick_name_field(records.fields);
  if (!name) return 0;
  auto candidates = records_to_candidates(records, name.value(), 1);
  if (!candidates) {
    check_text(candidates.error());
    return 0;
  }
  for (const RecordCandidate& candidate : candidates.value()) {
    check_text(candidate.title);
    for (const auto& fact : candidate.attributes) {
      if (!fact.provenance) std::abort();
      check_text(fact.provenance->span.before);
      check_text(fact.provenance->span.quote);
      check_text(fact.provenance->span.after);
    }
  }
  // Blocks of the first records only: the id check is quadratic.
  std::set<std::string> ids;
  const std::size_t blocks = std::min<std::size_t>(records.records.size(), 64);
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto block = block_of_record(records, i, "decision");
    check_text(block.provenance->span.before);
    check_text(block.provenance->span.after);
    if (!ids.insert(block.id).second) std::abort();
  }
  return 0;
}
