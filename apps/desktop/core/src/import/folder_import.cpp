// Carrying out a folder import: the plan, the per-file operations, the flat
// layout, and the command's work from the scan to the recorded operation.

#include "kestrabel/core/import/folder_import.hpp"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "kestrabel/core/import/path_text.hpp"
#include "media_index.hpp"
#include "refresh_steps.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"
#include "kestrabel/ingest/text/mentioned_names.hpp"
#include "kestrabel/ingest/text/paragraphs.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/ingest/text/word_count.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/store/attributes.hpp"
#include "kestrabel/store/media.hpp"

namespace kestrabel::core::importing {

namespace fs = std::filesystem;

namespace {

enum class TextRole { CANDIDATES, SOURCES };
struct FlatPlan {
  TextRole text = TextRole::CANDIDATES;
};

const json::EnumForm<TextRole>& text_role_form() {
  static const json::EnumForm<TextRole> form{{"candidates", TextRole::CANDIDATES}, {"sources", TextRole::SOURCES}};
  return form;
}
struct TextRoleCodec {
  static json::Read<TextRole> read(json::Source& s) { return json::read_enum(s, text_role_form()); }
  static void write(json::Writer& w, TextRole role) { json::write_enum(w, text_role_form(), role); }
};

const json::UnionForm<ImportAs>& import_as_form() {
  static const auto flat =
      json::RecordForm<FlatPlan>::variant("ImportAs::Flat", {json::field<&FlatPlan::text, TextRoleCodec>("text")});
  static const json::UnionForm<ImportAs> form(
      "layout", "ImportAs",
      {
          json::variant<ImportAs>("flat", flat,
                                  [](FlatPlan p) {
                                    return p.text == TextRole::CANDIDATES ? ImportAs::FLAT_CANDIDATES
                                                                          : ImportAs::FLAT_SOURCES;
                                  }),
          json::unit_variant<ImportAs>("folders", [] { return ImportAs::FOLDERS; }),
          json::unit_variant<ImportAs>("stems", [] { return ImportAs::STEMS; }),
      });
  return form;
}

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

records::AttributeValue imported_value(records::AttrValue value) {
  records::AttributeValue a;
  a.value = std::move(value);
  a.source = records::ValueSource::Imported;
  a.review_state = records::ReviewState::Confirmed;
  return a;
}

records::AttrValue text_value(std::string text) { return records::AttrValue{records::AttrValue::Text{std::move(text)}}; }

std::int64_t whole_seconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  double rounded = std::round(seconds);  // halves away from zero
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

bool is_text_or_document(records::MediaKind kind) {
  return kind == records::MediaKind::Text || kind == records::MediaKind::Document;
}

// The reads of one import share one read transaction: thousands of small
// lookups would otherwise each open and close their own.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(store::Connection& store) : store_(store), open_(store.execute_batch("BEGIN").ok()) {}
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() { end(); }
  void end() {
    if (open_) (void)store_.execute_batch("COMMIT");
    open_ = false;
  }

 private:
  store::Connection& store_;
  bool open_;
};

// A folder of thousands of files is recorded as rows and index entries in
// random key order, tens of megabytes of pages. Within the default page cache
// most of them are written out to the log before the commit and read back
// when touched again, so a recording of kLargeFrom entries or more runs with
// a larger cache. 6 MiB keeps an import of 10,000 files within its memory
// (the command and its text are held beside the cache); 16 MiB would not.
constexpr std::size_t kLargeFrom = 1000;
constexpr int kRecordingCacheKiB = 6 * 1024;

}  // namespace

json::Read<ImportAs> read_import_as(json::Source& source) { return json::read_union(source, import_as_form()); }

void write_unread_pictures(json::Writer& w, const std::optional<UnreadPictures>& unread) {
  if (!unread) {
    w.null();
    return;
  }
  w.begin_object();
  w.member("pictures", unread->pictures);
  w.member("why", unread->why);
  w.end_object();
}

void write_ingest_report(json::Writer& w, const IngestReport& report) {
  w.begin_object();
  w.member("created", report.created);
  w.member("unchanged", report.unchanged);
  w.member("updated", report.updated);
  w.member("needs_interpretation", report.needs_interpretation);
  w.member("skipped_hidden", report.skipped_hidden);
  w.member("unreadable", report.unreadable);
  w.key("recognition");
  write_unread_pictures(w, report.recognition);
  w.end_object();
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return one_decimal(value) + " " + kUnits[unit];
}

bool is_record_file(const fs::path& path) {
  const ingest::FileKind* kind = ingest::file_kind_of(path);
  return kind && kind->has(ingest::RECORDS);
}

std::optional<CandidateDocument> read_candidate_documents(const ingest::ScanRecord& record,
                                                          const TextPictures& text_pictures,
                                                          const DocumentReader& read_document) {
  if (auto picture = text_pictures.find(record.path); picture != text_pictures.end()) {
    return CandidateDocument{path_text(record.path), std::string(ingest::trim_unicode(picture->second.text)),
                             picture->second};
  }
  if (ingest::is_recognisable_picture(record.path)) return std::nullopt;
  if (is_record_file(record.path) || record.kind == records::MediaKind::Text) {
    // As the scan read it, or within the text budget of the readers, opened
    // only as a regular file.
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string_view text;
    if (record.text && record.text->size() <= ingest::TEXT_FILE_CAP) {
      text = *record.text;
    } else {
      auto read = ingest::read_file_capped(record.path, ingest::TEXT_FILE_CAP);
      if (!read || !*read) return std::nullopt;
      bytes = std::move(**read);
      text = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!is_valid_utf8(text)) return std::nullopt;
    return CandidateDocument{path_text(record.path), std::string(text), std::nullopt};
  }
  if (record.kind == records::MediaKind::Document) {
    ingest::DocumentText read = read_document(record.path);
    if (ingest::trim_unicode(read.text).empty()) return std::nullopt;
    return CandidateDocument{path_text(record.path), std::move(read.text), std::nullopt};
  }
  return std::nullopt;
}

bool leaves_passages(const CandidateDocument& document) {
  return !ingest::split_paragraphs(document.reading ? document.reading->text : document.text).empty();
}

records::ImportedMedia imported_media(const ingest::ScanRecord& record, records::MediaRole role) {
  return records::ImportedMedia{new_id("media-"), path_text(record.path), record.kind, role, record.fingerprint};
}

std::vector<Fact> media_facts(const ingest::ScanRecord& record) {
  std::vector<Fact> facts;
  if (record.width && record.height) {
    facts.emplace_back("dimensions", imported_value(text_value(std::to_string(*record.width) + " \u00d7 " +
                                                               std::to_string(*record.height))));
  }
  facts.emplace_back("file_size", imported_value(text_value(size_text(record.size))));
  if (record.media) {
    const auto& m = *record.media;
    if (m.duration) {
      facts.emplace_back("duration",
                         imported_value(records::AttrValue{records::AttrValue::Duration{whole_seconds(*m.duration)}}));
    }
    if (m.sample_rate) {
      facts.emplace_back("sample_rate",
                         imported_value(text_value(one_decimal(static_cast<double>(*m.sample_rate) / 1000.0) + " kHz")));
    }
    if (m.bpm) facts.emplace_back("bpm", imported_value(records::AttrValue{records::AttrValue::Number{*m.bpm}}));
    if (m.key) facts.emplace_back("key", imported_value(text_value(*m.key)));
  }
  return facts;
}

namespace {

// What a person entered or overrode, and values of other sources, stay.
template <class Stored>
Result<std::vector<Fact>> facts_not_stored(const std::vector<Fact>& facts, const Stored& stored_value) {
  std::vector<Fact> out;
  for (const auto& [key, fresh] : facts) {
    KESTRABEL_TRY(std::optional<records::AttributeValue> stored, stored_value(key));
    if (!stored) {
      out.emplace_back(key, fresh);
      continue;
    }
    const records::AttributeValue& old = *stored;
    if (old.user_override || old.source != records::ValueSource::Imported) continue;
    bool differs = old.value != fresh.value || old.source != fresh.source || old.source_ref != fresh.source_ref ||
                   old.provenance != fresh.provenance || old.confidence != fresh.confidence ||
                   old.review_state != fresh.review_state || fresh.user_override.has_value();
    if (differs) out.emplace_back(key, fresh);
  }
  return out;
}

}  // namespace

Result<std::vector<Fact>> changed_facts(store::Connection& store, std::string_view candidate,
                                        const std::vector<Fact>& facts) {
  return facts_not_stored(facts, [&](const std::string& key) -> Result<std::optional<records::AttributeValue>> {
    return text_of(store::load_attribute_value(store, candidate, key));
  });
}

Result<std::vector<Fact>> changed_facts(DecisionReads& reads, const std::string& candidate,
                                        const std::vector<Fact>& facts) {
  return facts_not_stored(facts, [&](const std::string& key) { return reads.attribute(candidate, key); });
}

std::vector<PlannedCandidate> plan_groups(const ingest::ScanOutcome& scan, ImportAs plan,
                                          std::uint64_t& needs_interpretation) {
  std::map<std::string, PlannedCandidate> groups;
  for (const auto& record : scan.records) {
    std::string key;
    std::string title;
    if (plan == ImportAs::FOLDERS) {
      auto first = record.relative_path.begin();
      std::size_t components = static_cast<std::size_t>(std::distance(record.relative_path.begin(), record.relative_path.end()));
      if (components < 2) {
        ++needs_interpretation;
        continue;
      }
      key = path_text(*first);
      title = key;
    } else {
      fs::path name = record.relative_path.filename();
      std::string stem_text;
      if (!name.empty()) {
        std::string n = name.native();
        std::size_t dot = n.rfind('.');
        std::string stem = (n == ".." || dot == std::string::npos || dot == 0) ? n : n.substr(0, dot);
        stem_text = std::string(ingest::trim_unicode(ingest::decode_utf8_lossy(stem)));
      }
      if (stem_text.empty()) {
        ++needs_interpretation;
        continue;
      }
      key = ingest::lower_unicode(stem_text);
      title = record.title;
    }
    auto [at, made] = groups.try_emplace(key);
    if (made) at->second.title = std::move(title);
    at->second.members.push_back(&record);
  }
  std::vector<PlannedCandidate> out;
  out.reserve(groups.size());
  for (auto& [key, group] : groups) out.push_back(std::move(group));
  return out;
}

namespace {

// A new candidate of one file of the flat layout, all but its ids, which
// finished_text_file gives it.
records::Imported planned_text_file(const ingest::ScanRecord& record, std::optional<CandidateDocument> document,
                                    std::string_view decision, const ImportEnv& env) {
  records::Imported imported;
  imported.title = record.title;
  imported.subtitle = path_text(record.relative_path);
  if (document) {
    // Block ids do not name the holder: it is set when the candidate has its id.
    imported.readings = blocks_of_documents({*document}, {}, decision, env.pictures);
    imported.content = std::move(document->text);
  }
  imported.attributes = media_facts(record);
  return imported;
}

// Ids are made in the order of the files, as the stored form has them.
records::Imported finished_text_file(const ingest::ScanRecord& record, records::Imported imported) {
  imported.candidate = new_id("cand-");
  for (auto& reading : imported.readings) {
    for (auto& placement : reading.placements) {
      for (auto& holder : placement.held_by) holder.candidate = imported.candidate;
    }
  }
  // A text file is found again by the passages it leaves; one that
  // leaves none (empty, blank, not UTF-8, unreadable) is kept as a media
  // item instead, so that importing the folder again finds it by path.
  if (record.kind != records::MediaKind::Text || imported.readings.empty()) {
    imported.media.push_back(imported_media(record, records::MediaRole::Primary));
  }
  return imported;
}

records::Imported imported_text_file(const ingest::ScanRecord& record, std::optional<CandidateDocument> document,
                                     std::string_view decision, const ImportEnv& env) {
  return finished_text_file(record, planned_text_file(record, std::move(document), decision, env));
}

// A text file of the flat layout with no media item, compared with the
// candidate that holds the passages it left before: whether it was done
// here, and the refresh, or the new candidate when nothing holds them.
struct TextComparison {
  bool done = false;
  std::optional<Result<records::Refreshed>> refreshed;
  std::optional<records::Imported> created;  // without its ids
};

// The text files of a large folder are compared on several threads: each
// is read from the scan and the decision's reads alone. Files of any other
// kind, and the new candidates, stay with the caller, in order.
std::vector<TextComparison> compare_text_files(const ingest::ScanOutcome& scan, ImportAs plan,
                                               const MediaIndex& media_index, DecisionReads& reads,
                                               std::string_view decision, const TextPictures& text_pictures,
                                               const ImportEnv& env) {
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kThreadsFrom = 512;
  std::vector<TextComparison> out(scan.records.size());
  std::vector<std::size_t> texts;
  for (std::size_t at = 0; at < scan.records.size(); ++at) {
    const auto& record = scan.records[at];
    if (record.kind != records::MediaKind::Text || plan == ImportAs::FLAT_SOURCES) continue;
    if (text_pictures.contains(record.path) || ingest::is_recognisable_picture(record.path)) continue;
    if (media_index.find(path_text(record.path))) continue;
    texts.push_back(at);
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      std::size_t from = next.fetch_add(kBatch);
      if (from >= texts.size()) return;
      for (std::size_t i = from; i < std::min(from + kBatch, texts.size()); ++i) {
        const auto& record = scan.records[texts[i]];
        TextComparison& text = out[texts[i]];
        text.done = true;
        auto document = read_candidate_documents(record, text_pictures, env.read_document);
        std::optional<std::string> holder;
        if (document) holder = reads.first_holder_of(document->document);
        if (!holder) {
          text.created = planned_text_file(record, std::move(document), decision, env);
          continue;
        }
        std::vector<CandidateDocument> documents;
        documents.push_back(std::move(*document));
        std::optional<std::string> planned = documents.front().text;
        text.refreshed =
            refresh_candidate(reads, decision, *holder, documents, planned, media_facts(record), env.pictures);
      }
    }
  };
  std::size_t threads = 1;
  if (texts.size() >= kThreadsFrom) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::thread> helpers;
  std::exception_ptr thrown;
  std::mutex thrown_mutex;
  auto guarded = [&] {
    try {
      work();
    } catch (...) {
      std::lock_guard keep(thrown_mutex);
      if (!thrown) thrown = std::current_exception();
      next = texts.size();
    }
  };
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(guarded);
    } catch (const std::system_error&) {
      break;  // fewer threads share the work
    }
  }
  guarded();
  for (auto& helper : helpers) helper.join();
  if (thrown) std::rethrow_exception(thrown);
  return out;
}

}  // namespace

Result<IngestReport> carry_out_import(store::Connection& store, std::string_view decision, ingest::ScanOutcome scan,
                                      ImportAs plan, const TextPictures& text_pictures, const ImportEnv& env) {
  IngestReport report;
  ReadSnapshot snapshot(store);
  for (const auto& s : scan.skipped) report.unreadable.push_back(path_text(s.path) + ": " + s.reason);
  report.skipped_hidden = scan.hidden;
  Refreshing lists;

  if (plan == ImportAs::FOLDERS || plan == ImportAs::STEMS) {
    auto groups = plan_groups(scan, plan, report.needs_interpretation);
    KESTRABEL_TRY(lists, refresh_imported(store, decision, groups, report, text_pictures, env));
  } else {
    KESTRABEL_TRY(MediaIndex media_index, MediaIndex::of_decision(store, decision));
    KESTRABEL_TRY(DecisionReads reads, DecisionReads::of_decision(store, decision));
    std::vector<TextComparison> compared =
        compare_text_files(scan, plan, media_index, reads, decision, text_pictures, env);
    // A refreshed candidate is listed only when something of it changed.
    const auto take_refreshed = [&](records::Refreshed refreshed) {
      if (has_changes(refreshed)) {
        lists.refreshed.push_back(std::move(refreshed));
        ++report.updated;
      } else {
        ++report.unchanged;
      }
    };
    for (std::size_t at = 0; at < scan.records.size(); ++at) {
      const auto& record = scan.records[at];
      if (compared[at].done) {
        TextComparison& text = compared[at];
        if (text.refreshed) {
          KESTRABEL_TRY(records::Refreshed refreshed, std::move(*text.refreshed));
          take_refreshed(std::move(refreshed));
          continue;
        }
        lists.created.push_back(finished_text_file(record, std::move(*text.created)));
        ++report.created;
        continue;
      }
      if (plan == ImportAs::FLAT_SOURCES && is_text_or_document(record.kind)) {
        ++report.needs_interpretation;
        continue;
      }
      if (const auto media = media_index.find(path_text(record.path))) {
        if (media->checksum && *media->checksum == record.fingerprint) {
          ++report.unchanged;
          continue;
        }
        records::Refreshed refreshed;
        if (record.kind == records::MediaKind::Text) {
          // A text file that left no passage when it was imported: it
          // refreshes its candidate's text as any text file does.
          auto document = read_candidate_documents(record, text_pictures, env.read_document);
          std::vector<CandidateDocument> documents;
          if (document) documents.push_back(*document);
          std::optional<std::string> planned;
          if (document) planned = document->text;
          KESTRABEL_TRY(refreshed, refresh_candidate(reads, decision, media->candidate_id, documents, planned,
                                                     media_facts(record), env.pictures));
        } else {
          KESTRABEL_TRY(auto facts, changed_facts(reads, media->candidate_id, media_facts(record)));
          refreshed.candidate = media->candidate_id;
          for (auto& f : facts) refreshed.attributes.emplace_back(std::move(f.first), std::move(f.second));
        }
        refreshed.checksums.emplace_back(media->media_id, record.fingerprint);
        lists.refreshed.push_back(std::move(refreshed));
        ++report.updated;
        continue;
      }
      auto document = read_candidate_documents(record, text_pictures, env.read_document);
      // A text file has no media item: one imported before is found by the
      // blocks its document left.
      if (document && record.kind == records::MediaKind::Text) {
        if (auto holder = reads.first_holder_of(document->document)) {
          std::vector<CandidateDocument> documents;
          documents.push_back(std::move(*document));
          std::optional<std::string> planned = documents.front().text;
          KESTRABEL_TRY(records::Refreshed refreshed,
                        refresh_candidate(reads, decision, *holder, documents, planned, media_facts(record),
                                          env.pictures));
          take_refreshed(std::move(refreshed));
          continue;
        }
      }
      lists.created.push_back(imported_text_file(record, std::move(document), decision, env));
      ++report.created;
    }
  }
  snapshot.end();
  if (lists.created.empty() && lists.refreshed.empty()) return report;
  // The planned candidates hold what they need of the files.
  scan = ingest::ScanOutcome{};
  std::optional<store::ScopedCacheSize> cache;
  if (lists.created.size() + lists.refreshed.size() >= kLargeFrom) cache.emplace(store, kRecordingCacheKiB);
  records::Command command{records::Command::Import{std::move(lists.created), std::move(lists.refreshed)}};
  auto recorded = oplog::record_command(store, decision, std::move(command));
  if (!recorded) return fail(error_text(recorded.error()));
  return report;
}

ingest::ScanOptions folder_scan_options() {
  // Small text files are read once, by the scan.
  return ingest::ScanOptions{2147483648, true, false, std::uint64_t{16} << 20};
}

Result<IngestReport> ingest_folder_work(WorkspaceState& workspace, std::string_view decision, const fs::path& path,
                                        ImportAs plan, bool ocr_images, const ImportEnv& env) {
  auto scanned = ingest::scan_folder(path, folder_scan_options());
  if (!scanned) return fail(scanned.error().text());
  ingest::ScanOutcome scan = std::move(scanned).value();
  TextPictures text_pictures;
  std::optional<UnreadPictures> unread;
  if (ocr_images) {
    std::vector<const ingest::ScanRecord*> pictures;
    for (const auto& record : scan.records) {
      if (ingest::is_recognisable_picture(record.path)) pictures.push_back(&record);
    }
    // Recognition that cannot start is told once, for all the pictures,
    // rather than found again in each of them.
    if (!pictures.empty()) {
      if (const ingest::Recogniser& recogniser = env.recogniser(); !recogniser.ok()) {
        unread = UnreadPictures{pictures.size(), recogniser.failure};
        pictures.clear();
      }
    }
    for (const auto* record : pictures) {
      ingest::DocumentText read = env.read_document(record->path);
      if (ingest::has_more_than_19_words(read.text)) text_pictures.emplace(record->path, std::move(read));
    }
  }
  KESTRABEL_TRY(auto held, workspace.lock());
  KESTRABEL_TRY(IngestReport report,
                carry_out_import(held.store(), decision, std::move(scan), plan, text_pictures, env));
  report.recognition = std::move(unread);
  return report;
}

}  // namespace kestrabel::core::importing
