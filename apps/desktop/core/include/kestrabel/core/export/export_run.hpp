#pragma once

// Exports are made in two acts: render_document (or render_originals)
// leaves a finished file in the waiting area, the folder "exports" of the
// local data folder, and answers RenderedExport; the window then picks a
// destination and calls commit_export or discard_export. Nothing else
// removes a waiting file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/export/report.hpp"
#include "kestrabel/foundation/part_file.hpp"

namespace kestrabel::core::exports {

inline constexpr std::string_view kNotWaiting = "that is not a waiting export";
inline constexpr std::string_view kNoExportsDirectory = "no exports directory";
inline constexpr std::string_view kNowhereToHold = "this machine offered nowhere to hold a finished export";

// This installation's name, as the shell's Named state gives it; the shell
// registers one with AppStates::manage. Without one the owner's name is
// empty and the reports say "the owner".
struct ExportOwner {
  std::function<std::string()> current_name;
};

struct RenderedExport {
  std::string temp;
  std::string suggested;
  std::uint64_t count = 1;
  std::uint64_t expected = 1;
};

struct ExportOutcome {
  std::string path;
  std::uint64_t count = 1;
};

std::string rendered_export_json(const RenderedExport& rendered);
std::string export_outcome_json(const ExportOutcome& outcome);

// One "export_progress" event; never fails its caller.
void emit_export_progress(AppStates& states, std::string_view stage, std::uint64_t done, std::uint64_t total);

// "{message} (os error {code})".
std::string system_error_text(int code);

// The local data folder's "exports", created with its parents.
Result<std::filesystem::path> exports_folder(AppStates& states);

// The report input of a run, read under the workspace lock; a CSV run's has
// no pair evidence, which the table never prints.
Result<exporting::ReportInput> gather_report_input(AppStates& states, const std::string& decision,
                                                   exporting::ReportFormat format,
                                                   const std::optional<std::string>& generated);

Result<RenderedExport> build_export(AppStates& states, const std::string& decision, exporting::ReportFormat format,
                                    const std::optional<std::string>& generated);

// The canonical path of a finished waiting file, or kNotWaiting.
Result<std::filesystem::path> waiting_export_path(const std::filesystem::path& exports, const std::filesystem::path& temp);

// A part file beside the destination: ".{short name}.{uuid}.part", created
// exclusively. The error carries the errno.
Result<PartFile, int> create_part_file(const std::filesystem::path& destination);

// Writes `bytes` (or the reader's bytes) to the destination through a part
// file; when the folder refuses new files, in place, after checking there is
// room, so an older file is never cut short by a full disk.
Result<void> place_file(const std::filesystem::path& destination, std::uint64_t size,
                        const std::function<Result<void>(int fd)>& write_all);

Result<ExportOutcome> commit_export(AppStates& states, const std::string& temp, const std::string& destination);
Result<void> discard_export(AppStates& states, const std::string& temp);

// render_document, commit_export, discard_export, export_history and
// render_originals.
std::vector<CommandRow> export_rows();

}  // namespace kestrabel::core::exports
