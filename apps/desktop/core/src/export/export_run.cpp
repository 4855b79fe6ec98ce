/*
 * Carries a report from the store to its destination by way of a waiting file. build_export
 * gathers the input under the workspace lock, prepares media for a PDF, composes the document, and
 * writes or prints it under a fresh name in the exports folder. The temp path it returns goes to
 * commit_export or discard_export, which act only on a regular file directly inside that folder. A
 * commit tries a rename first and falls back to a copy through place_file. Media work, composing
 * and writing run through run_blocking with the workspace unlocked.
 */
#include "kestrabel/core/export/export_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "handler_kit.hpp"
#include "kestrabel/core/export/export_media.hpp"
#include "kestrabel/core/export/pair_evidence.hpp"
#include "kestrabel/core/export/report_pictures.hpp"
#include "kestrabel/core/export/report_printer.hpp"
#include "kestrabel/core/media/previews.hpp"
#include "kestrabel/core/safe_write.hpp"
#include "kestrabel/export/path_parts.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/foundation/os_error.hpp"

namespace kestrabel::core::exports {

namespace fs = std::filesystem;

std::string system_error_text(int code) { return os_error_sentence(code); }

std::string rendered_export_json(const RenderedExport& rendered) {
  json::Writer w;
  w.begin_object();
  w.member("temp", rendered.temp);
  w.member("suggested", rendered.suggested);
  // build_export sets only temp and suggested, so for a report count and expected carry the
  // defaults of RenderedExport.
  w.member("count", rendered.count);
  w.member("expected", rendered.expected);
  w.end_object();
  return w.take();
}

std::string export_outcome_json(const ExportOutcome& outcome) {
  json::Writer w;
  w.begin_object();
  w.member("path", outcome.path);
  w.member("count", outcome.count);
  w.end_object();
  return w.take();
}

// Media workers call this from several threads at once, so the sink's emit must stand concurrent
// calls.
void emit_export_progress(AppStates& states, std::string_view stage, std::uint64_t done, std::uint64_t total) {
  if (states.events == nullptr) return;
  json::Writer w;
  w.begin_object();
  w.member("stage", stage);
  w.member("done", done);
  w.member("total", total);
  w.end_object();
  try {
    states.events->emit("export_progress", w.take());
  } catch (...) {
    // Fire and forget: a failed emission never fails the export.
  }
}

Result<fs::path> exports_folder(AppStates& states) {
  if (!states.local_data_folder) return fail(std::string(kNowhereToHold));
  fs::path folder = *states.local_data_folder / "exports";
  std::error_code error;
  // A folder that already exists is no error here, so this can run before each export.
  fs::create_directories(folder, error);
  if (error) return fail(system_error_text(error.value()));
  return folder;
}

namespace {

// The text document at its waiting path, in one piece. A failed write
// removes what it made, so no unreachable partial file holds the space that
// ran out.
Result<void> write_waiting_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error_text(errno));
  auto written = write_all(fd, text);
  int code = written ? 0 : written.error();
  // close can report a write error that was held back until then, so it counts as a failure too.
  // An earlier code from write_all is kept, as it names the first cause.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) {
    ::unlink(path.c_str());
    return fail(system_error_text(code));
  }
  return ok_result;
}

std::string path_text(const fs::path& path) { return exporting::lossy_text(path.string()); }

}  // namespace

Result<exporting::ReportInput> gather_report_input(AppStates& states, const std::string& decision,
                                                   exporting::ReportFormat format,
                                                   const std::optional<std::string>& generated) {
  exporting::ReportInput input;
  // The name is asked for before the workspace is locked, so the callback does not run under that
  // lock. Without a registered owner the field keeps its default.
  if (const auto* owner = states.state<ExportOwner>(); owner != nullptr && owner->current_name) {
    input.owner_name = owner->current_name();
  }
  {
    // One hold covers all the reads, so title, goal, graph and candidates come from the same state
    // of the workspace. The hold ends with this block, before any media work or composing.
    KESTRABEL_TRY(auto held, states.workspace->lock());
    auto& connection = held.store();
    KESTRABEL_TRY(auto names, kit::text_of(store::load_decision_names(connection, decision)));
    input.title = std::move(names.first);
    KESTRABEL_TRY(auto goal, kit::text_of(store::load_goal(connection, decision)));
    KESTRABEL_TRY(auto graph, kit::text_of(store::current_graph(connection, decision)));
    KESTRABEL_TRY(input.candidates, kit::text_of(store::load_candidates(connection, decision)));
    media::attach_previews(input.candidates, states.local_data_folder);
    input.ranking = kernel::ranking(graph, goal);
    // The CSV table prints no account of how the decision was reached.
    if (format != exporting::ReportFormat::csv) {
      KESTRABEL_TRY(input.pair_evidence,
                    kit::text_of(pair_evidence(connection, decision, graph, input.ranking, input.candidates)));
    }
    // Only a PDF gets waveforms. Files not found here become audio jobs in build_export.
    if (format == exporting::ReportFormat::pdf) input.waveforms = find_cached_waveforms(connection, input.candidates);
  }
  input.generated = generated;
  input.format = format;
  return input;
}

Result<RenderedExport> build_export(AppStates& states, const std::string& decision, exporting::ReportFormat format,
                                    const std::optional<std::string>& generated) {
  // Reading and composing have no steps to count, so their events carry 0 of 0.
  emit_export_progress(states, "reading", 0, 0);
  KESTRABEL_TRY(exporting::ReportInput input, gather_report_input(states, decision, format, generated));
  const std::string extension = exporting::report_extension(format);
  RenderedExport rendered;
  rendered.suggested = input.title + "." + extension;

  if (format == exporting::ReportFormat::pdf) {
    const MediaJobs jobs = select_media_jobs(input.candidates, input.waveforms);
    if (!jobs.stills.empty() || !jobs.audio.empty()) {
      // Two results are nested: the outer one tells whether the job ran at all, the inner one what
      // prepare_export_media returned. Both must be unwrapped, or a media failure would pass
      // unnoticed.
      KESTRABEL_TRY(Result<PreparedMedia> ran, run_blocking(states, "prepare_export_media", [&states, &jobs] {
                      return prepare_export_media(states, jobs);
                    }));
      KESTRABEL_TRY(PreparedMedia prepared, std::move(ran));
      input.pictures = std::move(prepared.pictures);
      if (!prepared.analyses.empty()) {
        // Locked again just for the write-back, having been free during the analysis.
        // store_new_analyses also adds the new waveforms to the input, so it must come before
        // composing.
        KESTRABEL_TRY(auto held, states.workspace->lock());
        store_new_analyses(held.store(), prepared.analyses, input.waveforms);
      }
    }
  }

  KESTRABEL_TRY(fs::path folder, exports_folder(states));
  // A fresh UUID lets several exports wait side by side without overwriting each other.
  const fs::path waiting = folder / (new_uuid_text() + "." + extension);
  emit_export_progress(states, "composing", 0, 0);
  ReportPictureCodec pictures;
  // The input holds a plain pointer to this local codec, which must stay alive until
  // compose_report has returned.
  input.codec = &pictures;
  // The job captures locals by reference, which holds only because run_blocking does not return
  // while the job is still running.
  KESTRABEL_TRY(exporting::ComposedReport composed,
                run_blocking(states, "compose_report", [&input] { return exporting::compose_report(input); }));
  if (format == exporting::ReportFormat::pdf) {
    const auto* printer = states.state<ReportPrinter>();
    if (printer == nullptr || !printer->print) return fail(unregistered_state("printer", "render_document"));
    KESTRABEL_TRY(Result<void> printed, run_blocking(states, "print_report_to_pdf", [&] {
                    return printer->print(states, composed.text, waiting);
                  }));
    if (!printed) {
      // The printer's partial PDF would sit in the waiting area beyond any
      // command's reach.
      ::unlink(waiting.c_str());
      return fail(std::move(printed).error());
    }
  } else {
    KESTRABEL_TRY(Result<void> written, run_blocking(states, "write_document", [&waiting, &composed] {
                    return write_waiting_file(waiting, composed.text);
                  }));
    // No unlink is needed as for the printer, because write_waiting_file removes its own partial
    // file.
    KESTRABEL_TRY_VOID(std::move(written));
  }
  emit_export_progress(states, "done", 1, 1);
  rendered.temp = path_text(waiting);
  return rendered;
}

// Both paths are resolved before they are compared, so links and dot segments cannot hide where
// temp really lies. The file must be a direct child: exports/a.pdf is accepted, while
// exports/sub/a.pdf fails because its parent is exports/sub. A file that does not exist gets the
// same answer, since canonical fails on it.
Result<fs::path> waiting_export_path(const fs::path& exports, const fs::path& temp) {
  std::error_code error;
  const fs::path resolved = fs::canonical(temp, error);
  if (error) return fail(std::string(kNotWaiting));
  const fs::path folder = fs::canonical(exports, error);
  if (error) return fail(std::string(kNotWaiting));
  if (!resolved.has_parent_path() || resolved.parent_path() != folder) return fail(std::string(kNotWaiting));
  struct stat st {};
  // lstat does not follow links, so a link found at the resolved path is refused, as are folders
  // and devices.
  if (::lstat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kNotWaiting));
  return resolved;
}

// The error stays a plain errno number, because place_file must tell EACCES from other failures.
// The part file goes beside the destination, under a hidden name with a fresh UUID.
Result<PartFile, int> create_part_file(const fs::path& destination) {
  fs::path folder = destination.parent_path();
  // A bare name such as report.pdf has an empty parent path; the dot stands for the current
  // folder.
  if (folder.empty()) folder = ".";
  std::string name = destination.filename().string();
  if (name.empty()) name = "export";
  // Done before the new part file is opened, so the sweep cannot take the file about to be
  // written.
  clear_leftover_temporaries(folder, name);
  return PartFile::open(folder / ("." + short_file_name(name) + "." + new_uuid_text() + ".part"),
                        PartFile::Opening::fresh, 0644);
}

namespace {

// The room a write in place needs: the blocks the new content takes beyond
// those the file already holds.
bool room_for(const fs::path& destination, std::uint64_t size) {
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0 || vfs.f_frsize == 0) return true;  // nothing known: the write tells
  struct stat st {};
  std::uint64_t held = 0;
  // st_blocks counts units of 512 bytes, whatever the filesystem's own block size. If there is no
  // file yet, held stays 0.
  if (::stat(destination.c_str(), &st) == 0) held = static_cast<std::uint64_t>(st.st_blocks) * 512;
  const std::uint64_t block = vfs.f_frsize;
  // Rounded up to whole blocks: 5000 bytes with blocks of 4096 need 8192. If the file already
  // holds 4096, another 4096 must be free, which is one block.
  const std::uint64_t wanted = (size + block - 1) / block * block;
  if (wanted <= held) return true;
  // f_bavail counts the blocks open to ordinary users, without those reserved for root.
  return static_cast<std::uint64_t>(vfs.f_bavail) * block >= wanted - held;
}

}  // namespace

// Prefers a part file, so the destination keeps its old content until the commit. Writing in place
// is used only when the folder refuses new files. Here write_all is the callback and hides the
// function of the same name; it must write from the start in order and leave the offset at the end
// of the content.
Result<void> place_file(const fs::path& destination, std::uint64_t size,
                        const std::function<Result<void>(int fd)>& write_all) {
  auto part = create_part_file(destination);
  if (part) {
    auto copied = write_all(part->fd());
    if (!copied) return fail(std::move(copied).error());
    auto finished = part->commit(destination);
    if (!finished) return fail(system_error_text(finished.error()));
    return ok_result;
  }
  if (part.error() != EACCES) return fail(system_error_text(part.error()));
  // The folder refuses new files: write in place, once there is room for it.
  if (!room_for(destination, size)) return fail(system_error_text(ENOSPC));
  // Opened without truncation, so the old content stays until it is overwritten and the blocks
  // counted by room_for remain with the file.
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error_text(errno));
  auto copied = write_all(fd);
  if (!copied) {
    ::close(fd);
    return fail(std::move(copied).error());
  }
  // The offset is the new length: 300 bytes written over a file of 1000 leave it at 300, and
  // ftruncate drops the other 700. Without that cut the old tail would follow the new content.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(fd, end) != 0 || ::fsync(fd) != 0) {
    // Saved first, because close may change errno.
    const int code = errno;
    ::close(fd);
    return fail(system_error_text(code));
  }
  if (::close(fd) != 0) return fail(system_error_text(errno));
  return ok_result;
}

namespace {

// Copies the whole of `source` into `fd`.
Result<void> copy_from(int source, int fd) {
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (got == 0) return ok_result;
    auto written = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (!written) return fail(system_error_text(written.error()));
  }
}

}  // namespace

Result<ExportOutcome> commit_export(AppStates& states, const std::string& temp, const std::string& destination) {
  if (!states.local_data_folder) return fail(std::string(kNoExportsDirectory));
  KESTRABEL_TRY(fs::path source, waiting_export_path(*states.local_data_folder / "exports", temp));
  // Flushed before the rename, so the final name should not reach the disk ahead of the content.
  // This is best effort: if the file cannot be opened for writing, the commit goes on.
  if (const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  const fs::path target(destination);
  // A rename replaces an existing target in one step, but does not work across filesystems. Any
  // failure, such as a destination on another drive, leads to the copy.
  if (::rename(source.c_str(), target.c_str()) != 0) {
    const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return fail(system_error_text(errno));
    struct stat st {};
    ::fstat(input, &st);
    auto placed = place_file(target, static_cast<std::uint64_t>(st.st_size), [input](int fd) {
      return copy_from(input, fd);
    });
    ::close(input);
    // After a failed copy the waiting file is kept, so the same temp can be committed again. It is
    // removed only once the copy is in place.
    if (!placed) return fail(std::move(placed).error());
    ::unlink(source.c_str());
  }
  return ExportOutcome{destination, 1};
}

Result<void> discard_export(AppStates& states, const std::string& temp) {
  if (!states.local_data_folder) return fail(std::string(kNoExportsDirectory));
  auto source = waiting_export_path(*states.local_data_folder / "exports", temp);
  // A path that is not a waiting file is left alone and reported as success, so a discard after a
  // commit does nothing.
  if (source) ::unlink(source.value().c_str());
  return ok_result;
}

}  // namespace kestrabel::core::exports
