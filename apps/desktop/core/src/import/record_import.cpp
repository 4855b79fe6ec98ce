#include "kestrabel/core/import/record_import.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <system_error>
#include <unordered_set>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/text/mentioned_names.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/ingest/text/word_count.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/store/money.hpp"

namespace kestrabel::core::importing {

namespace fs = std::filesystem;

namespace {

// Records from which a file's blocks are made beside its candidates.
constexpr std::size_t kLargeFile = 1000;

using Score = std::pair<std::size_t, std::size_t>;

bool word_char(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t byte_sum(const std::vector<std::string>& words, std::size_t from, std::size_t n) {
  std::size_t sum = 0;
  for (std::size_t i = from; i < from + n; ++i) sum += words[i].size();
  return sum;
}

bool near_miss(const std::string& a, const std::string& b) {
  return a != b && (a.starts_with(b) || b.starts_with(a));
}

bool contains_run(const std::vector<std::string>& words, const std::vector<std::string>& run) {
  if (run.empty() || run.size() > words.size()) return false;
  return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
}

std::optional<std::string> best_of(const std::vector<std::pair<Score, const std::string*>>& scored) {
  if (scored.empty()) return std::nullopt;
  Score best = scored.front().first;
  for (const auto& s : scored) best = std::max(best, s.first);
  const std::string* chosen = nullptr;
  for (const auto& s : scored) {
    if (s.first != best) continue;
    if (chosen != nullptr) return std::nullopt;
    chosen = s.second;
  }
  return *chosen;
}

records::AttributeValue extracted_value(records::Extracted&& e) {
  records::AttributeValue value;
  value.value = store::parse_money(e.value);
  value.source = records::ValueSource::Extracted;
  value.source_ref = std::move(e.source_ref);
  value.provenance = std::move(e.provenance);
  value.review_state = e.proposed ? records::ReviewState::Unreviewed : records::ReviewState::Confirmed;
  return value;
}

// A record candidate's facts as the command's values.
std::vector<std::pair<std::string, records::AttributeValue>> imported_attributes(
    std::vector<records::Extracted>& extracted) {
  std::vector<std::pair<std::string, records::AttributeValue>> attributes;
  attributes.reserve(extracted.size());
  for (auto& e : extracted) {
    std::string key = std::move(e.key);
    attributes.emplace_back(std::move(key), extracted_value(std::move(e)));
  }
  return attributes;
}

// The candidate's reading of its own record, the one block it holds.
records::ImportedReading own_reading(const std::string& candidate, records::SourceBlock block) {
  records::ImportedReading own;
  own.document = block.document;
  records::BlockPlacement placement;
  placement.block = block.id;
  placement.held_by.push_back(records::Holder{candidate, records::PlacedBy::Reader});
  own.placements.push_back(std::move(placement));
  own.blocks.push_back(std::move(block));
  return own;
}

// Makes records [from, to) into `made`, all but the id and the reading, and
// their names case-folded into `folded`. Stops at a record without a name and
// gives its position; `to` when every one has a name.
std::size_t make_run(const CandidateMaker& maker, std::size_t from, std::size_t to,
                     std::vector<records::Imported>& made, std::vector<std::string>& folded) {
  for (std::size_t i = from; i < to; ++i) {
    std::string_view name = maker.name(i);
    if (name.empty()) return i;
    folded[i] = ingest::lower_unicode(name);
    RecordCandidate c = maker.make(i, name);
    records::Imported& imported = made[i];
    imported.title = std::move(c.title);
    imported.content = std::move(c.content);
    imported.attributes = imported_attributes(c.attributes);
  }
  return to;
}

using IdBytes = std::array<std::uint8_t, 16>;

// Held above what a thread made for the command until the command is logged.
// The heap gives back the free pages amid a thread's heap but not those at
// its top, where freed memory merges; held above, the candidates' memory is
// never at the top, and goes back with the rest as the command is logged.
// Larger than any room the run leaves free, and smaller than the heap maps
// alone, so that it is cut from the top.
constexpr std::size_t kAbove = 65536;

// The sixteenths of a large file's records whose candidates are made here;
// the rest are made after drawing the ids, which is quick. The blocks take
// about as long as the candidates: those of the first kBlocksAsideSixteenths
// are made on a third thread, the rest after the later candidates.
constexpr std::size_t kHereSixteenths = 10;
constexpr std::size_t kBlocksAsideSixteenths = 12;

// The candidates of a large file without files beside it, with no id or
// reading yet, and the bytes of their ids in order (none when no thread could
// draw them). The candidates are made in two runs of records, the later on
// the thread that draws the ids, so that no more threads' heaps hold them
// than hold the blocks and ids; `then` runs after the later run, where it
// does. The faults are those of records_to_candidates: the first record that
// is unnamed or repeats a name.
Result<std::vector<records::Imported>> candidates_in_runs(const StructuredRecords& records,
                                                          std::string_view name_field, std::vector<IdBytes>& ids,
                                                          std::unique_ptr<char[]>& above,
                                                          const std::function<void()>& then) {
  KESTRABEL_TRY(CandidateMaker maker, CandidateMaker::of(records, name_field));
  std::size_t n = records.records.size();
  std::size_t split = n * kHereSixteenths / 16;
  std::vector<records::Imported> made(n);
  std::vector<std::string> folded(n);
  std::size_t first_stop = 0;
  std::size_t second_stop = 0;
  {
    // Waited for before `made` and `folded` go, on every return.
    std::future<std::size_t> beside_ids;
    try {
      beside_ids = std::async(std::launch::async, [&] {
        // All in one draw: one a piece took longer than half the records'
        // candidates.
        ids.resize(n);
        const std::span<std::byte> bytes = std::as_writable_bytes(std::span(ids));
        process_random().fill(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        // Given in the order of their texts, the records' own order: each
        // table's rows then go into its candidate-keyed indexes in order
        // rather than at random places, and the candidates read back in id
        // order come in the order of their rows.
        for (IdBytes& id : ids) id = uuid_bytes(id);
        std::sort(ids.begin(), ids.end());
        std::size_t stop = make_run(maker, split, n, made, folded);
        then();
        above = std::make_unique_for_overwrite<char[]>(kAbove);
        return stop;
      });
    } catch (const std::system_error&) {
      // No thread to be had: each id is drawn as its candidate is given it.
    }
    first_stop = make_run(maker, 0, split, made, folded);
    if (beside_ids.valid()) {
      second_stop = beside_ids.get();
    } else {
      second_stop = make_run(maker, split, n, made, folded);
      then();
    }
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(n);
  for (auto [from, stop, to] : {std::array{std::size_t{0}, first_stop, split}, std::array{split, second_stop, n}}) {
    for (std::size_t i = from; i < stop; ++i) {
      if (!seen.insert(folded[i]).second) return fail(CandidateMaker::repeated(made[i].title));
    }
    if (stop < to) return fail(maker.unnamed(stop));
  }
  if (n < 2) return fail(TOO_FEW_RECORDS);
  return made;
}

int kind_rank(records::MediaKind kind) {
  if (kind == records::MediaKind::Image) return 0;
  if (kind == records::MediaKind::Video) return 1;
  return 2;
}

// The files beside the record file, given to the candidates they name; the
// pictures among them that could not be read for text because recognition
// could not start.
std::optional<UnreadPictures> find_related_files(const fs::path& path, std::vector<RecordCandidate>& candidates,
                                                 bool ocr_images, const ImportEnv& env) {
  fs::path folder = path.parent_path();
  if (folder.empty()) return std::nullopt;
  auto scanned = ingest::scan_folder(folder, ingest::ScanOptions{2147483648, true, false});
  if (!scanned) {
    std::fprintf(stderr, "no media attached beside %s: %s\n", folder.c_str(), scanned.error().text().c_str());
    return std::nullopt;
  }
  const ingest::Recogniser* recogniser = nullptr;  // asked at the first picture to read
  std::optional<UnreadPictures> unread;
  std::vector<std::string> titles;
  titles.reserve(candidates.size());
  for (const auto& c : candidates) titles.push_back(c.title);
  for (const auto& record : scanned.value().records) {
    if (!ingest::path_less(record.path, path) && !ingest::path_less(path, record.path)) continue;
    if (record.kind == records::MediaKind::Text || record.kind == records::MediaKind::Document) continue;
    auto title = match_related_file(record.relative_path, titles);
    if (!title) continue;
    auto owner = std::find(titles.begin(), titles.end(), *title) - titles.begin();
    RecordCandidate& candidate = candidates[static_cast<std::size_t>(owner)];
    candidate.media.push_back(records::Attached{path_text(record.path), record.kind});
    if (ocr_images && ingest::is_recognisable_picture(record.path)) {
      if (recogniser == nullptr) recogniser = &env.recogniser();
      if (!recogniser->ok()) {
        if (!unread) unread = UnreadPictures{0, recogniser->failure};
        ++unread->pictures;
        continue;
      }
      ingest::DocumentText read = env.read_document(record.path);
      if (ingest::has_more_than_19_words(read.text) && !ingest::trim_unicode(read.text).empty()) {
        candidate.pictures.emplace_back(path_text(record.path), std::move(read));
      }
    }
  }
  return unread;
}

}  // namespace

std::vector<std::string> name_words(std::string_view text) {
  std::string lower = ingest::lower_unicode(text);
  std::vector<std::string> words;
  std::string current;
  std::size_t i = 0;
  while (i < lower.size()) {
    std::size_t n = 1;
    char32_t c = ingest::utf8_at(lower, i, n);
    if (word_char(c)) {
      current.append(lower, i, n);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    i += n;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

Score longest_shared_run(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t n = std::min(a.size(), b.size()); n >= 1; --n) {
    bool any_equal = false;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i + n <= a.size(); ++i) {
      for (std::size_t j = 0; j + n <= b.size(); ++j) {
        if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i + n),
                        b.begin() + static_cast<std::ptrdiff_t>(j))) {
          continue;
        }
        any_equal = true;
        bool bordered = (i > 0 && j > 0 && near_miss(a[i - 1], b[j - 1])) ||
                        (i + n < a.size() && j + n < b.size() && near_miss(a[i + n], b[j + n]));
        if (!bordered) best = std::max(best.value_or(0), byte_sum(a, i, n));
      }
    }
    if (any_equal) return best ? Score{n, *best} : Score{0, 0};
  }
  return {0, 0};
}

std::optional<std::string> match_related_file(const fs::path& relative, const std::vector<std::string>& titles) {
  std::vector<std::string> stem_words;
  fs::path name = relative.filename();
  if (!name.empty()) {
    std::string n = path_text(name);
    std::size_t dot = n.rfind('.');
    stem_words = name_words((n == ".." || dot == std::string::npos || dot == 0) ? n : n.substr(0, dot));
  }
  std::vector<std::vector<std::string>> folder_words;
  for (const auto& component : relative.parent_path()) {
    if (component == "." || component == ".." || component.empty() || component == component.root_path()) continue;
    if (relative.has_root_directory() && component == relative.root_directory()) continue;
    folder_words.push_back(name_words(path_text(component)));
  }

  std::vector<std::pair<Score, const std::string*>> contained;
  for (const auto& title : titles) {
    auto w = name_words(title);
    if (w.empty()) continue;
    bool matched = contains_run(stem_words, w) || std::find(folder_words.begin(), folder_words.end(), w) != folder_words.end();
    if (matched) contained.push_back({Score{w.size(), byte_sum(w, 0, w.size())}, &title});
  }
  if (!contained.empty()) return best_of(contained);

  std::vector<std::pair<Score, const std::string*>> shared;
  for (const auto& title : titles) {
    auto w = name_words(title);
    if (w.empty()) continue;
    Score best = longest_shared_run(w, stem_words);
    for (const auto& f : folder_words) best = std::max(best, longest_shared_run(w, f));
    if (best.first > 0) shared.push_back({best, &title});
  }
  return best_of(shared);
}

Result<std::optional<UnreadPictures>> import_structured_work(WorkspaceState& workspace, std::string_view decision,
                                                             const fs::path& path, std::string_view name_field,
                                                             bool related_files, bool ocr_images,
                                                             const ImportEnv& env) {
  KESTRABEL_TRY(StructuredRecords records, read_structured_file(path));
  const std::size_t n = records.records.size();
  // A large file without files beside it makes its candidates in runs, one
  // beside drawing the random bytes of their ids; the ids are written here, in
  // this thread's heap with the rest of the command. A file with files beside
  // it makes its candidates here and draws its ids as it gives them, each
  // candidate's media after its own, as a small one does.
  bool in_runs = n >= kLargeFile && !related_files;
  // The blocks of a large file are made on a thread of their own while its
  // candidates are, the last of them after the later run of candidates; all
  // only read the records. Waited for on every return, before the blocks go.
  std::vector<records::SourceBlock> blocks(n);
  const std::size_t blocks_aside_to = in_runs ? n * kBlocksAsideSixteenths / 16 : n;
  std::future<void> blocks_aside;
  bool aside = false;
  if (n >= kLargeFile) {
    try {
      blocks_aside = std::async(std::launch::async, [&records, &blocks, decision, blocks_aside_to] {
        blocks_of_records(records, decision, 0, blocks_aside_to, blocks);
      });
      aside = true;
    } catch (const std::system_error&) {
      // No thread to be had: the blocks are made below.
    }
  }
  std::vector<records::Imported> created;
  std::vector<IdBytes> ids;
  std::vector<RecordCandidate> candidates;
  std::optional<UnreadPictures> unread;
  std::unique_ptr<char[]> above;  // let go after the command is logged
  if (in_runs) {
    KESTRABEL_TRY(created, candidates_in_runs(records, name_field, ids, above, [&] {
                    blocks_of_records(records, decision, blocks_aside_to, n, blocks);
                  }));
  } else {
    KESTRABEL_TRY(candidates, records_to_candidates(records, name_field, 2));
    if (related_files) unread = find_related_files(path, candidates, ocr_images, env);
  }

  if (aside) {
    blocks_aside.get();
  } else {
    blocks_of_records(records, decision, 0, blocks_aside_to, blocks);
  }
  // The candidates and their blocks hold all that is kept of the records; the
  // command is built from them by moving, so nothing is held twice.
  records = StructuredRecords{};

  KESTRABEL_TRY(auto held, workspace.lock());
  for (std::size_t i = 0; i < created.size(); ++i) {
    records::Imported& imported = created[i];
    imported.candidate = i < ids.size() ? "cand-" + uuid_text_from_bytes(ids[i]) : new_id("cand-");
    imported.readings.push_back(own_reading(imported.candidate, std::move(blocks[i])));
  }
  created.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    RecordCandidate& c = candidates[i];
    records::Imported imported;
    imported.candidate = new_id("cand-");
    imported.title = std::move(c.title);
    std::string content = std::move(c.content);
    imported.readings.reserve(1 + c.pictures.size());
    imported.readings.push_back(own_reading(imported.candidate, std::move(blocks[i])));
    for (const auto& [picture, reading] : c.pictures) {
      auto read = interpret_document_text(picture, reading, imported.candidate, decision, env.pictures);
      if (!read) continue;
      content += "\n\n" + std::string(ingest::trim_unicode(reading.text));
      imported.readings.push_back(std::move(*read));
    }
    imported.content = std::move(content);
    std::stable_sort(c.media.begin(), c.media.end(),
                     [](const records::Attached& a, const records::Attached& b) { return kind_rank(a.kind) < kind_rank(b.kind); });
    for (std::size_t k = 0; k < c.media.size(); ++k) {
      imported.media.push_back(records::ImportedMedia{new_id("media-"), c.media[k].path, c.media[k].kind,
                                                      k == 0 ? records::MediaRole::Primary : records::MediaRole::Detail,
                                                      std::nullopt});
    }
    imported.attributes = imported_attributes(c.attributes);
    created.push_back(std::move(imported));
    c = RecordCandidate{};
  }
  ids = {};
  // Moved from, but their room would be held through the recording.
  candidates = {};
  blocks = {};
  records::Command command{records::Command::Import{std::move(created), {}}};
  auto recorded = oplog::record_command(held.store(), decision, std::move(command));
  if (!recorded) return fail(error_text(recorded.error()));
  return unread;
}

}  // namespace kestrabel::core::importing
