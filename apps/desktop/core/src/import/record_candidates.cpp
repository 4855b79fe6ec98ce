// Candidates from the records of a structured file, and the block that
// stands for each record's text.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/ingest/text/mentioned_names.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::core::importing {

namespace {

// In order of preference: an earlier name here wins over a later one, wherever their columns stand
// in the file.
constexpr std::string_view kPreferredNameFields[] = {"candidate", "name",     "title", "supplier", "vendor",
                                                      "hotel",     "property", "product", "model",  "option"};

// UTF-8 bytes after a character's first have the form 10xxxxxx, which is what the mask tests.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether every byte is ASCII, so that each byte is one character: the
// contexts of most record files are, and need no stepping character by
// character.
bool all_ascii(std::string_view text) {
  // Gathers the bits of all bytes and tests the top one once at the end; an empty text counts as
  // ASCII.
  unsigned char seen = 0;
  for (char c : text) seen |= static_cast<unsigned char>(c);
  return seen < 0x80;
}

// The last / first `n` characters of a UTF-8 text.
std::string_view last_chars(std::string_view text, std::size_t n) {
  // Counts bytes first: if the last n are all ASCII they are also the last n characters.
  if (std::string_view tail = text.substr(text.size() - std::min(n, text.size())); all_ascii(tail)) return tail;
  // Steps back over continuation bytes to each character's first. For "aé" and n = 1, i goes from
  // 3 to 2, then to 1, and "é" is returned whole.
  std::size_t i = text.size();
  while (i > 0 && n > 0) {
    --i;
    while (i > 0 && continuation(text[i])) --i;
    --n;
  }
  return text.substr(i);
}
std::string_view first_chars(std::string_view text, std::size_t n) {
  // The byte after the cut is looked at too, so that the quick way cuts where the loop below
  // would, which takes following continuation bytes along with a character.
  if (std::string_view head = text.substr(0, n); all_ascii(head) && (n >= text.size() || !continuation(text[n]))) {
    return head;
  }
  std::size_t i = 0;
  while (i < text.size() && n > 0) {
    ++i;
    while (i < text.size() && continuation(text[i])) ++i;
    --n;
  }
  return text.substr(0, i);
}

// Whether a cut at `at` splits no character; the end of the text and beyond count as boundaries.
bool on_boundary(std::string_view text, std::uint64_t at) { return at >= text.size() || !continuation(text[at]); }

std::string_view text_before(const StructuredRecords& records, const StructuredRecord& record) {
  return last_chars(std::string_view(records.text).substr(0, record.start), CONTEXT_CHARS);
}
std::string_view text_after(const StructuredRecords& records, const StructuredRecord& record) {
  std::string_view text = records.text;
  // A start past the end would make substr throw, hence the clamp.
  return first_chars(text.substr(std::min<std::uint64_t>(record.end, text.size())), CONTEXT_CHARS);
}

// `a` then `b` in a string of their length: summing two strings grows the
// first's room by doubling, and the contexts of ten thousand records held
// that much room spare.
std::string joined(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

// Quotes `value` with its surroundings. `before` holds the whole record up to the value, with
// context from ahead of the record; `after` is limited to CONTEXT_CHARS within the record and as
// many beyond it. In {"price":"12"} the value 12 is found at 10, so `before` ends in {"price":"
// and `after` starts with "}.
records::TextSpan fact_context(const StructuredRecords& records, const StructuredRecord& record,
                               const std::string& field, const std::string& value) {
  std::string_view source = record.source;
  std::optional<std::size_t> at;
  if (auto span = record.spans.find(field); span != record.spans.end()) {
    auto [s, e] = span->second;
    // Spans count bytes from the start of the record's source. One that is reversed, out of range
    // or splits a character is passed over for the search of the whole record.
    if (s <= e && e <= source.size() && on_boundary(source, s) && on_boundary(source, e)) {
      std::size_t found = source.substr(s, e - s).find(value);
      if (found != std::string_view::npos) at = s + found;
    }
  }
  // Without a usable span, the value's first occurrence anywhere in the record is taken.
  if (!at) {
    std::size_t found = source.find(value);
    if (found != std::string_view::npos) at = found;
  }
  records::TextSpan span;
  span.quote = value;
  if (at) {
    span.before = joined(text_before(records, record), source.substr(0, *at));
    span.after = joined(first_chars(source.substr(*at + value.size()), CONTEXT_CHARS), text_after(records, record));
  } else {
    // The value does not stand literally in the record, so the context is that of the record as a
    // whole.
    span.before = std::string(text_before(records, record));
    span.after = std::string(text_after(records, record));
  }
  return span;
}

// The short name used in locators; a path without a usable last part gets a fixed text.
std::string source_name(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "structured file";
  return path_text(name);
}

}  // namespace

// The first field equal to the trimmed name, ASCII case aside, is chosen. The maker points at that
// element of `records.fields`, not at a copy.
Result<CandidateMaker> CandidateMaker::of(const StructuredRecords& records, std::string_view name_field) {
  std::string_view wanted = ingest::trim_unicode(name_field);
  for (const auto& f : records.fields) {
    if (ascii_equal_folded(f, wanted)) return CandidateMaker(records, f);
  }
  return fail(CHOOSE_NAME_FIELD);
}

// Keeps pointers, so the records must outlive the maker and their fields must not move. The two
// path texts are made once here, not per record.
CandidateMaker::CandidateMaker(const StructuredRecords& records, const std::string& field)
    : records_(&records), field_(&field), source_(source_name(records.path)), document_(path_text(records.path)) {}

// A missing value and a blank one both give an empty name, which callers take as unnamed.
std::string_view CandidateMaker::name(std::size_t position) const {
  const StructuredRecord& record = records_->records[position];
  auto named = record.values.find(*field_);
  return named == record.values.end() ? std::string_view() : ingest::trim_unicode(named->second);
}

std::string CandidateMaker::unnamed(std::size_t position) const {
  return "Record " + std::to_string(records_->records[position].row) + " has no value in " + *field_ + ".";
}

std::string CandidateMaker::repeated(std::string_view name) {
  return "The candidate name " + std::string(name) + " appears more than once.";
}

RecordCandidate CandidateMaker::make(std::size_t position, std::string_view name) const {
  const StructuredRecords& records = *records_;
  const StructuredRecord& record = records.records[position];
  std::string locator = source_ + ":" + std::to_string(record.line_start) + "-" + std::to_string(record.line_end);
  RecordCandidate candidate;
  candidate.title = std::string(name);
  candidate.content = record.source;
  candidate.line_start = record.line_start;
  candidate.line_end = record.line_end;
  // The subtraction cannot wrap, since the name field is itself one of the fields.
  candidate.attributes.reserve(std::min(records.fields.size() - 1, record.values.size()));
  for (const auto& f : records.fields) {
    // Compared by address, which works because `f` is a reference into the same vector `field_`
    // points into; a copy would never match.
    if (&f == field_) continue;
    auto value = record.values.find(f);
    if (value == record.values.end() || ingest::trim_unicode(value->second).empty()) continue;
    records::Provenance provenance;
    provenance.document = document_;
    provenance.span = fact_context(records, record, f, value->second);
    // The value is kept untrimmed, as it was searched for. The final false marks it as not
    // proposed, which the import records as Confirmed.
    candidate.attributes.push_back(records::Extracted{f, value->second, locator, std::move(provenance), false});
  }
  return candidate;
}

// All or nothing: the first record without a name, or with one already used, fails the whole file.
// Names are compared in lower case, so "Alpha" and "ALPHA" clash.
Result<std::vector<RecordCandidate>> records_to_candidates(const StructuredRecords& records,
                                                           std::string_view name_field, std::size_t minimum) {
  KESTRABEL_TRY(CandidateMaker maker, CandidateMaker::of(records, name_field));
  std::vector<RecordCandidate> out;
  out.reserve(records.records.size());
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < records.records.size(); ++i) {
    std::string_view name = maker.name(i);
    if (name.empty()) return fail(maker.unnamed(i));
    if (!seen.insert(ingest::lower_unicode(name)).second) return fail(CandidateMaker::repeated(name));
    out.push_back(maker.make(i, name));
  }
  // The second test matters for a minimum of 0, where an empty file still fails.
  if (out.size() < minimum || out.empty()) return fail(TOO_FEW_RECORDS);
  return out;
}

namespace {

// The block of the record at `position`, the `repeat`-th earlier record with
// the same text.
records::SourceBlock record_block(const StructuredRecords& records, std::size_t position, std::uint64_t repeat,
                                  std::string_view decision) {
  const StructuredRecord& record = records.records[position];
  std::string document = path_text(records.path);
  std::string input;
  input.reserve(decision.size() + document.size() + record.source.size() + 2);
  // The zero bytes keep the parts apart: without them "ab" and "c" would hash like "a" and "bc".
  // The 2 reserved above is for them.
  input.append(decision).append(1, '\0').append(document).append(1, '\0').append(record.source);
  auto digest = Sha256::of(input);
  std::string digits = hex_lower(digest).substr(0, 16);
  records::SourceBlock block;
  // The id rests on decision, path, text and repeat but not on position, so adding a different
  // record elsewhere in the file leaves it as it was.
  block.id = "structured:" + digits + ":" + std::to_string(repeat);
  block.document = document;
  block.position = position;
  block.line_start = record.line_start;
  block.line_end = record.line_end;
  block.text = record.source;
  records::Provenance provenance;
  provenance.document = document;
  provenance.span.before = std::string(text_before(records, record));
  provenance.span.quote = record.source;
  provenance.span.after = std::string(text_after(records, record));
  block.provenance = std::move(provenance);
  return block;
}

}  // namespace

// Gives the same block as blocks_of_records does for this position, by counting equal texts before
// it. Each call walks the earlier records, so use the other for a whole file.
records::SourceBlock block_of_record(const StructuredRecords& records, std::size_t position,
                                     std::string_view decision) {
  const std::string& source = records.records[position].source;
  std::uint64_t repeat = 0;
  for (std::size_t i = 0; i < position; ++i) {
    if (records.records[i].source == source) ++repeat;
  }
  return record_block(records, position, repeat, decision);
}

std::vector<records::SourceBlock> blocks_of_records(const StructuredRecords& records, std::string_view decision) {
  // Sized beforehand, since the call below assigns by index and does not append.
  std::vector<records::SourceBlock> blocks(records.records.size());
  blocks_of_records(records, decision, 0, blocks.size(), blocks);
  return blocks;
}

// Fills only [from, to) of `out`, which must already have at least `to` elements. Threads may
// therefore fill separate ranges of one vector, as the import of a large file does.
void blocks_of_records(const StructuredRecords& records, std::string_view decision, std::size_t from, std::size_t to,
                       std::vector<records::SourceBlock>& out) {
  std::unordered_map<std::string_view, std::uint64_t> seen;  // record text -> records with it so far
  // Counts the records ahead of the range so that ids don't depend on how the work is split. With
  // texts A, B, A and `from` 2, the last record gets repeat 1, as in a full run.
  for (std::size_t i = 0; i < from; ++i) ++seen[records.records[i].source];
  for (std::size_t i = from; i < to; ++i) {
    std::uint64_t& repeat = seen[records.records[i].source];
    out[i] = record_block(records, i, repeat++, decision);
  }
}

// Preferences are the outer loop, so fields Price, Title, Name give Name. With no match the first
// field serves, and the result keeps the file's own spelling.
Result<std::string> pick_name_field(const std::vector<std::string>& fields) {
  for (std::string_view preferred : kPreferredNameFields) {
    for (const auto& f : fields) {
      if (ascii_equal_folded(f, preferred)) return f;
    }
  }
  if (fields.empty()) return fail(NO_FIELDS);
  return fields.front();
}

Result<std::vector<FolderRecord>> read_folder_record_file(const std::filesystem::path& path,
                                                          std::string_view decision) {
  KESTRABEL_TRY(StructuredRecords records, read_structured_file(path));
  KESTRABEL_TRY(std::string field, pick_name_field(records.fields));
  // One record is enough here, where import_structured_work asks for two.
  KESTRABEL_TRY(auto candidates, records_to_candidates(records, field, 1));
  std::vector<records::SourceBlock> blocks = blocks_of_records(records, decision);
  std::vector<FolderRecord> out;
  out.reserve(candidates.size());
  // Candidates and blocks each hold one entry per record in record order, so equal indexes belong
  // together.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    out.push_back(FolderRecord{std::move(blocks[i]), std::move(candidates[i])});
  }
  return out;
}

}  // namespace kestrabel::core::importing
