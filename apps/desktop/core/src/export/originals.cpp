/*
 * Packs the original files behind a decision's ranked candidates, and the documents read for it,
 * into one zip archive. The work has two stages: a list of paths and entry names is collected from
 * the store under the workspace lock, then the files are copied with the lock released. Files can
 * therefore vanish between the stages, and the result carries both the number expected and the
 * number packed so that a shortfall shows. If packing fails, the half-written archive is removed.
 */
#include "kestrabel/core/export/originals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "handler_kit.hpp"
#include "kestrabel/core/export/zip_writer.hpp"
#include "kestrabel/export/entry_names.hpp"
#include "kestrabel/export/path_parts.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core::exports {

namespace fs = std::filesystem;

namespace {

// Pads so that entries sort by rank as text: 7 gives "07" and 12 stays "12". From 100 on the
// number simply grows to three digits.
std::string two_digits(std::uint64_t position) {
  std::string text = std::to_string(position);
  return position < 10 ? "0" + text : text;
}

}  // namespace

// Builds the list without opening a file. `expected` counts what ought to be there, while
// `originals` holds what seemed to be there, so the first can be larger.
store::StoreResult<OriginalsList> collect_originals(store::Connection& connection, std::string_view decision,
                                                    std::optional<std::uint64_t> limit, std::string_view home) {
  KESTRABEL_TRY(auto goal, store::load_goal(connection, decision));
  KESTRABEL_TRY(auto graph, store::current_graph(connection, decision));
  KESTRABEL_TRY(auto candidates, store::load_candidates(connection, decision));
  const kernel::Ranking ranked = kernel::ranking(graph, goal);
  std::vector<std::string> ids;
  for (const auto& row : ranked.rows) ids.insert(ids.end(), row.members.begin(), row.members.end());
  // The limit counts candidates, not files or ranking rows, and may cut through a tie: rows {a, b}
  // and {c, d} with a limit of 3 leave a, b, c.
  if (limit && *limit < ids.size()) ids.resize(static_cast<std::size_t>(*limit));

  OriginalsList list;
  std::set<std::string> used;
  std::set<std::string, std::less<>> media_paths;
  // Candidate files and source documents share the one `used` set, so a name is checked against
  // the entries of both kinds.
  auto add = [&](const std::string& path, const std::string& entry) {
    list.originals.push_back({path, exporting::unique_entry_name(used, entry)});
  };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const store::Candidate* candidate = nullptr;
    for (const auto& c : candidates) {
      if (c.id == ids[i]) candidate = &c;
    }
    // A ranked id with no stored candidate is passed over, but its position is still spent: if the
    // second is unknown, the folders run 01, 03.
    if (candidate == nullptr) continue;
    std::vector<std::string> available;
    for (const auto& item : candidate->media) {
      // Missing files are noted here as well, so that a document with the same path is not counted
      // a second time further down.
      media_paths.insert(item.path);
      ++list.expected;
      if (!item.missing) available.push_back(item.path);
    }
    const std::string folder = two_digits(i + 1) + " " + exporting::archive_entry_name(candidate->title);
    // A lone file becomes "01 Title.pdf" at the top level; two or more go into a folder "01
    // Title/". A candidate with no available file adds no entry, though its files were counted as
    // expected.
    if (available.size() == 1) {
      // The final name and its extension through the one path splitter, so
      // a stored "\" never reaches the entry.
      auto name = exporting::final_name(available.front());
      auto extension = name ? exporting::name_extension(*name) : std::nullopt;
      // An extension that is absent, empty or not valid UTF-8 is replaced, so the entry name
      // always has a usable one.
      if (!extension || extension->empty() || !is_valid_utf8(*extension)) extension = "bin";
      add(available.front(), folder + "." + *extension);
    } else if (available.size() > 1) {
      // The layout is matched to the files by index, so `names` must keep the order and length of
      // `available`.
      const auto names = exporting::relative_layout(available, home);
      for (std::size_t j = 0; j < available.size(); ++j) add(available[j], folder + "/" + names[j]);
    }
  }
  KESTRABEL_TRY(auto documents, store::load_read_documents(connection, decision));
  for (const auto& document : documents) {
    if (media_paths.contains(document)) continue;
    // Counted before the check on disk, so a document that is gone or is not a regular file still
    // shows as a shortfall.
    ++list.expected;
    auto facts = ingest::path_facts(document);
    if (!facts || !facts.value().regular) continue;
    auto name = exporting::final_name(document);
    add(document, "Sources/" + (name ? exporting::lossy_text(*name) : std::string("source document")));
  }
  return list;
}

namespace {

// The originals into the archive, in list order; the lock is not held.
Result<std::uint64_t> pack_files(AppStates& states, int fd, const std::vector<Original>& originals) {
  // Copies each file in turn and returns the zip's own entry count, which leaves out files that
  // vanished after listing.
  ZipWriter zip(fd);
  std::vector<std::uint8_t> buffer(8192);
  std::uint64_t handled = 0;
  for (const auto& original : originals) {
    // Skipped files count as handled too, so progress still reaches the total: with 5 files and
    // one gone, it ends at 5 of 5.
    ++handled;
    auto opened = ingest::open_ordinary_file(original.path);
    if (!opened) {
      const auto& error = opened.error();
      // ENOENT and ENOTDIR mean that the path no longer leads to a file, which is tolerated. Other
      // errors, such as a denied permission, stop the export.
      const bool gone = error.kind == ingest::FileError::Kind::SYSTEM && (error.code == ENOENT || error.code == ENOTDIR);
      if (!gone) {
        // A pipe or a device would never end; it fails the export like a refused file.
        const bool other = error.kind != ingest::FileError::Kind::SYSTEM;
        return fail(other ? original.path + " " + error.text : error.text);
      }
    } else {
      auto file = std::move(opened).value();
      // The entry starts only once the file is open, so a vanished file leaves no empty entry
      // behind.
      KESTRABEL_TRY_VOID(zip.start_entry(original.entry));
      while (true) {
        auto got = file.read(buffer);
        if (!got) return fail(got.error().text);
        // A read of zero bytes is the end of the file; an empty file thus gives an entry with no
        // content.
        if (got.value() == 0) break;
        KESTRABEL_TRY_VOID(zip.write(std::span<const std::uint8_t>(buffer.data(), got.value())));
      }
      KESTRABEL_TRY_VOID(zip.finish_entry());
    }
    emit_export_progress(states, "packing", handled, originals.size());
  }
  KESTRABEL_TRY_VOID(zip.finish());
  return zip.entries();
}

}  // namespace

Result<PackedOriginals> pack_originals(AppStates& states, WorkspaceState& workspace, const std::string& decision,
                                       const fs::path& archive, std::optional<std::uint64_t> limit) {
  PackedOriginals packed;
  packed.archive = archive;
  OriginalsList list;
  {
    // `held` lives only in this block, so the lock is let go before the slow copying starts.
    auto held = workspace.lock();
    if (!held) return fail(std::string(kStoreBusy));
    auto& connection = held.value().store();
    KESTRABEL_TRY(auto names, kit::text_of(store::load_decision_names(connection, decision)));
    packed.decision_name = std::move(names.first);
    const char* home = std::getenv("HOME");
    KESTRABEL_TRY(list, kit::text_of(collect_originals(connection, decision, limit, home == nullptr ? "" : home)));
  }
  packed.expected = list.expected;
  // An existing file at this path would be emptied, so the caller should pass a fresh name, as
  // render_originals does with a new id.
  const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error_text(errno));
  auto count = pack_files(states, fd, list.originals);
  // Closed before the result is examined, so the descriptor is released on success and failure
  // alike. The close is checked because some file systems report a failed write only then.
  const int closed = ::close(fd);
  if (!count || closed != 0) {
    ::unlink(archive.c_str());
    if (!count) return fail(std::move(count).error());
    return fail(system_error_text(errno));
  }
  packed.count = count.value();
  return packed;
}

Result<RenderedExport> render_originals(AppStates& states, const std::string& decision,
                                        std::optional<std::uint64_t> limit) {
  KESTRABEL_TRY(fs::path folder, exports_folder(states));
  const fs::path archive = folder / (new_uuid_text() + ".zip");
  WorkspaceState& workspace = *states.workspace;
  // Two results are nested here: the outer one tells whether the blocking run took place, the
  // inner one whether the packing worked. Each is unwrapped in its own step.
  KESTRABEL_TRY(Result<PackedOriginals> packed, run_blocking(states, "pack_originals", [&] {
                  return pack_originals(states, workspace, decision, archive, limit);
                }));
  KESTRABEL_TRY(PackedOriginals done, std::move(packed));
  emit_export_progress(states, "done", 1, 1);
  RenderedExport rendered;
  rendered.temp = exporting::lossy_text(done.archive.string());
  rendered.suggested = done.decision_name + " originals.zip";
  rendered.count = done.count;
  rendered.expected = done.expected;
  return rendered;
}

}  // namespace kestrabel::core::exports
