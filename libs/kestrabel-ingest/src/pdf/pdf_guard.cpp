#include "pdf/pdf_guard.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "kestrabel/ingest/pdf/pdf.hpp"
#include "pdf/pdf_objects.hpp"

namespace kestrabel::ingest {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool skippable(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// Remembers the last hit of a forward search so that searches from
// ascending starting points cost one pass over the bytes together.
class ForwardSearch {
 public:
  ForwardSearch(std::span<const std::uint8_t> bytes, std::string_view needle) : bytes_(bytes), needle_(needle) {}
  std::size_t from(std::size_t start) {
    if (searched_ && start >= searched_from_ && (hit_ == kNone || hit_ >= start)) return hit_;
    searched_ = true;
    searched_from_ = start;
    hit_ = pdf::find_bytes(bytes_, start, needle_);
    return hit_;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::string_view needle_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::size_t hit_ = kNone;
};

// Step 1: the structure load and every loaded stream, each within the
// per-stream cap. Returns the objects the load produced, or none when the
// load failed for another reason (the real load will judge the file).
struct StructureCheck {
  bool over = false;
  bool loaded = false;
  std::set<QPDFObjGen> produced;
  std::vector<std::uint64_t> unread_offsets;
};

StructureCheck check_structure(const std::filesystem::path& path) {
  StructureCheck check;
  auto load = pdf::load_capped(path, PDF_STREAM_CAP);
  if (!load) {
    check.over = load.error().kind == pdf::LoadFailure::OVER_CAP;
    return check;
  }
  QPDF& document = **load;
  check.loaded = true;
  try {
    for (auto& object : document.getAllObjects()) {
      if (object.isNull()) continue;
      check.produced.insert(object.getObjGen());
      if (!object.isStream() || !pdf::filter_names(object)) continue;
      if (pdf::unpack_stream(object, PDF_STREAM_CAP, false).outcome == pdf::UnpackOutcome::OVER_CAP) {
        check.over = true;
        return check;
      }
    }
  } catch (...) {
    // Whatever was not listed is left to the raw scan.
  }
  try {
    for (const auto& [object, entry] : document.getXRefTable()) {
      if (entry.getType() == 1 && !check.produced.contains(object)) {
        check.unread_offsets.push_back(static_cast<std::uint64_t>(std::max<qpdf_offset_t>(entry.getOffset(), 0)));
      }
    }
  } catch (...) {
  }
  return check;
}

// Step 2: the stream bodies of the objects the load did not produce,
// inflated as zlib data whatever their dictionaries say, within the
// per-stream cap and the total budget.
bool raw_scan_over(const std::filesystem::path& path, std::vector<std::uint64_t> offsets) {
  pdf::MappedFile map(path);
  if (!map.mapped()) return false;
  auto bytes = map.bytes();
  std::uint64_t header = pdf::header_offset(bytes);
  for (auto& offset : offsets) offset = offset > UINT64_MAX - header ? UINT64_MAX : offset + header;
  std::sort(offsets.begin(), offsets.end());
  ForwardSearch stream_keyword(bytes, "stream");
  std::vector<std::size_t> positions;
  for (std::uint64_t offset : offsets) {
    if (offset >= bytes.size()) continue;
    std::size_t hit = stream_keyword.from(static_cast<std::size_t>(offset));
    if (hit != kNone) positions.push_back(hit + 6);
  }
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

  ForwardSearch end_keyword(bytes, "endstream");
  std::uint64_t budget = PDF_UNPACK_BUDGET;
  for (std::size_t position : positions) {
    std::size_t start = position;
    while (start < bytes.size() && skippable(bytes[start])) ++start;
    std::size_t end = start < bytes.size() ? end_keyword.from(start) : kNone;
    if (end == kNone) end = bytes.size();
    auto inflated = pdf::inflate_count(bytes.subspan(start, end - start), std::min(PDF_STREAM_CAP, budget));
    if (inflated.outcome == pdf::InflateOutcome::OVER_CAP) return true;
    if (inflated.outcome == pdf::InflateOutcome::OK) budget -= inflated.size;
  }
  return false;
}

}  // namespace

bool pdf_unpacks_too_much(const std::filesystem::path& path) {
  auto check = check_structure(path);
  if (check.over) return true;
  if (!check.loaded) return false;
  return raw_scan_over(path, std::move(check.unread_offsets));
}

}  // namespace kestrabel::ingest
