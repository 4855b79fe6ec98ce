// Documents, files and small queries: nothing here records an operation.

#include <filesystem>
#include <mutex>
#include <system_error>

#include "handler_kit.hpp"
#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/media/previews.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/media.hpp"
#include "kestrabel/store/pending_opens.hpp"

namespace kestrabel::core::kit {

namespace {

constexpr const char* kNotThisComparisons = "That file is not one of this comparison's.";
constexpr const char* kNotThisCandidates = "That file is not one of this candidate's.";
constexpr const char* kFileMissing =
    "That file is no longer where it was when it was imported, so there is nothing to open. The comparison keeps "
    "it and every answer about it; point Kestrabel at the file again to bring it back.";
constexpr const char* kNotASourceDocument = "That file is not a source document in this comparison.";
constexpr const char* kSourceDocumentGone = "That source document is no longer where it was when it was imported.";

Result<Launcher*> take_launcher(AppStates& s, const Args& a) {
  // A missing launcher becomes an error that names the command, so handlers can use the pointer
  // without a test of their own.
  if (s.launcher == nullptr) return fail(unregistered_state("launcher", a.command()));
  return s.launcher;
}

bool can_list(const std::filesystem::path& folder) {
  std::error_code error;
  // Opening the folder is the test. The error_code form turns a missing or forbidden folder into
  // false instead of an exception; an empty folder still counts as listable.
  std::filesystem::directory_iterator listing(folder, error);
  return !error;
}

// Answers the blocks of one document as a JSON array, each with its owners; a document without
// blocks gives an empty array.
Answer document_blocks(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string document, a.text("document"));
  // Filled under the lock and written after it is released, so building the JSON does not keep
  // other users of the store waiting.
  std::vector<std::pair<records::SourceBlock, std::vector<records::Holder>>> blocks;
  {
    KESTRABEL_TRY(auto held, ws->lock());
    KESTRABEL_TRY(auto owned, text_of(store::load_document_blocks(held.store(), decision, document)));
    for (auto& block : owned) {
      // One query per block within the same hold, so blocks and owners come from one state of the
      // store. The id is read here, before the block is moved away below.
      KESTRABEL_TRY(auto owners, text_of(store::load_block_owners(held.store(), block.block.id)));
      blocks.emplace_back(std::move(block.block), std::move(owners));
    }
  }
  return written([&](json::Writer& w) {
    w.begin_array();
    for (const auto& [b, owners] : blocks) {
      w.begin_object();
      w.member("id", b.id);
      w.member("document", b.document);
      w.member("position", b.position);
      w.member("line_start", b.line_start);
      w.member("line_end", b.line_end);
      w.member("text", b.text);
      w.member("provenance", b.provenance);
      w.member("owners", owners);
      w.end_object();
    }
    w.end_array();
  });
}

// Everything from the first check to the pending-open insert happens in one
// hold of the lock, so the row and the checks belong to one state.
Answer open_externally(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(Launcher * launcher, take_launcher(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string candidate, a.text("candidate"));
  KESTRABEL_TRY(std::string media, a.text("media"));
  KESTRABEL_TRY(auto held, ws->lock());
  KESTRABEL_TRY(auto ids, text_of(store::load_candidate_ids(held.store(), decision)));
  // The ids are checked as a chain, candidate in decision and then media in candidate, so a
  // mixed-up set of ids cannot open a file from another comparison.
  if (std::find(ids.begin(), ids.end(), candidate) == ids.end()) return fail(kNotThisComparisons);
  KESTRABEL_TRY(store::Candidate loaded, text_of(store::load_candidate(held.store(), candidate)));
  // Points into loaded.media, so `loaded` has to stay alive and unchanged while `item` is in use.
  const store::MediaItem* item = nullptr;
  for (const auto& m : loaded.media) {
    if (m.id == media) item = &m;
  }
  if (item == nullptr) return fail(kNotThisCandidates);
  // The disk decides, as it does for the view; the stored flag follows it.
  const bool missing = !media::present_size(item->path).has_value();
  // Works both ways: a vanished file gets the flag and a returned one loses it. It runs before the
  // missing-file answer, so the flag is stored even though the command then fails.
  if (missing != item->missing) KESTRABEL_TRY_VOID(text_of(store::mark_media_missing(held.store(), media, missing)));
  if (missing) return fail(kFileMissing);
  auto opened = launcher->open_path(item->path);
  if (!opened) {
    return fail("That file could not be opened with the application registered for it: " + opened.error());
  }
  // Inserted only after the launcher has succeeded, so a failed open leaves no pending row behind.
  KESTRABEL_TRY_VOID(text_of(store::insert_pending_open(held.store(), decision, candidate, media)));
  return Answer::null();
}

// Here the path is itself the identifier: it has to equal, character for character, one of the
// decision's read documents before it goes to the launcher. Unlike open_externally, this writes
// nothing to the store.
Answer open_document_externally(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(Launcher * launcher, take_launcher(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string document, a.text("document"));
  // Only the list is read under the lock; the disk check and the launch work on this copy after
  // the release.
  std::vector<std::string> documents;
  {
    KESTRABEL_TRY(auto held, ws->lock());
    KESTRABEL_TRY(documents, text_of(store::load_read_documents(held.store(), decision)));
  }
  if (std::find(documents.begin(), documents.end(), document) == documents.end()) return fail(kNotASourceDocument);
  std::error_code error;
  // status follows symbolic links, so a link to a regular file passes. A folder or a pipe gets the
  // same answer as a file that is gone.
  auto status = std::filesystem::status(document, error);
  if (error || status.type() != std::filesystem::file_type::regular) return fail(kSourceDocumentGone);
  auto opened = launcher->open_path(document);
  if (!opened) {
    return fail("That document could not be opened with the application registered for it: " + opened.error());
  }
  return Answer::null();
}

Answer folder_of_file_is_readable(const Args& a) {
  KESTRABEL_TRY(std::string path, a.text("path"));
  std::filesystem::path p(path);
  std::filesystem::path parent = p.parent_path();
  // For "/home/a/b.txt" this lists "/home/a"; the file itself need not exist. A bare "b.txt" has
  // an empty parent and "/" is its own parent, so both answer false.
  bool readable = !parent.empty() && parent != p && can_list(parent);
  return Answer::value(readable ? "true" : "false");
}

}  // namespace

std::vector<CommandRow> file_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(row("document_blocks", document_blocks));
  rows.push_back(row("open_externally", open_externally));
  rows.push_back(row("open_document_externally", open_document_externally));
  // Despite the name, nothing is stored: the answer only says whether the folder can be listed
  // now.
  rows.push_back(row("remember_folder", [](AppStates&, const Args& a) -> Answer {
    KESTRABEL_TRY(std::string path, a.text("path"));
    return Answer::value(can_list(path) ? "true" : "false");
  }));
  rows.push_back(row("folder_of_file_is_readable", [](AppStates&, const Args& a) { return folder_of_file_is_readable(a); }));
  // Goes through the JSON writer so the version arrives as a quoted string, while the folder
  // checks answer a bare true or false.
  rows.push_back(row("app_version", [](AppStates&, const Args&) -> Answer {
    return written([](json::Writer& w) { w.string(kAppVersion); });
  }));
  return rows;
}

}  // namespace kestrabel::core::kit
