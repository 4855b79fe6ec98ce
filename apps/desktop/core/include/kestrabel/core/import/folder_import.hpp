#pragma once

// Folder import: a scanned folder becomes candidates of one decision by a
// layout, recorded as one operation; importing it again refreshes what
// changed and keeps what a person changed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/core/import/document_reader.hpp"
#include "kestrabel/core/import/documents.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/records/imported.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core::importing {

// The plan: what one candidate is.
enum class ImportAs { FLAT_CANDIDATES, FLAT_SOURCES, FOLDERS, STEMS };

// {"layout": "flat", "text": "candidates" | "sources"} | {"layout": "folders"}
// | {"layout": "stems"}, or the array form.
json::Read<ImportAs> read_import_as(json::Source& source);


struct PathOrder {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return ingest::path_less(a, b);
  }
};
// Pictures whose recognised text is prose, by full path.
using TextPictures = std::map<std::filesystem::path, ingest::DocumentText, PathOrder>;

// The pictures an import was asked to read for text and could not, because
// recognition could not start, with the recogniser's own sentence.
struct UnreadPictures {
  std::uint64_t pictures = 0;
  std::string why;
  bool operator==(const UnreadPictures&) const = default;
};
// null, or {"pictures": n, "why": sentence}.
void write_unread_pictures(json::Writer& w, const std::optional<UnreadPictures>& unread);

struct IngestReport {
  std::uint64_t created = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t updated = 0;
  std::uint64_t needs_interpretation = 0;
  std::uint64_t skipped_hidden = 0;
  std::vector<std::string> unreadable;
  std::optional<UnreadPictures> recognition;

  bool operator==(const IngestReport&) const = default;
};
void write_ingest_report(json::Writer& w, const IngestReport& report);

struct PlannedCandidate {
  std::string title;
  std::vector<const ingest::ScanRecord*> members;  // scan order
};

using Fact = std::pair<std::string, records::AttributeValue>;

// What carrying out needs besides the scan: the document reader, the
// pictures folder (none when the application data folder is unknown) and
// the recogniser the reader reads pictures with, asked only when a picture
// is to be read.
struct ImportEnv {
  DocumentReader read_document;
  std::optional<std::filesystem::path> pictures;
  std::function<const ingest::Recogniser&()> recogniser = ingest::shared_recogniser;
};

// The scan is let go once the candidates are planned, before they are
// recorded.
Result<IngestReport> carry_out_import(store::Connection& store, std::string_view decision, ingest::ScanOutcome scan,
                                      ImportAs plan, const TextPictures& text_pictures, const ImportEnv& env);

// Folders and stems: the groups in key order, and what no group took.
std::vector<PlannedCandidate> plan_groups(const ingest::ScanOutcome& scan, ImportAs plan,
                                          std::uint64_t& needs_interpretation);

struct Refreshing {
  std::vector<records::Imported> created;
  std::vector<records::Refreshed> refreshed;
};
Result<Refreshing> refresh_imported(store::Connection& store, std::string_view decision,
                                    const std::vector<PlannedCandidate>& groups, IngestReport& report,
                                    const TextPictures& text_pictures, const ImportEnv& env);

std::optional<CandidateDocument> read_candidate_documents(const ingest::ScanRecord& record,
                                                          const TextPictures& text_pictures,
                                                          const DocumentReader& read_document);
// Whether the document's text holds a paragraph, which becomes a passage.
bool leaves_passages(const CandidateDocument& document);
records::ImportedMedia imported_media(const ingest::ScanRecord& record, records::MediaRole role);
std::vector<Fact> media_facts(const ingest::ScanRecord& record);
Result<std::vector<Fact>> changed_facts(store::Connection& store, std::string_view candidate,
                                        const std::vector<Fact>& facts);
bool is_record_file(const std::filesystem::path& path);

// "1023 B", "1.0 KB", "1.5 MB", "1024.0 GB".
std::string size_text(std::uint64_t bytes);

// How an import scans its folder: recursively, sizes and facts up to 2 GiB,
// and small text files kept as read, up to 16 MiB of them.
ingest::ScanOptions folder_scan_options();

// Scans, reads the text pictures when asked, and carries out under the lock.
Result<IngestReport> ingest_folder_work(WorkspaceState& workspace, std::string_view decision,
                                        const std::filesystem::path& path, ImportAs plan, bool ocr_images,
                                        const ImportEnv& env);

}  // namespace kestrabel::core::importing
