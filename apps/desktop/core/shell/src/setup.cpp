/*
 * Brings the program up: shows the window, records the folders, opens the workspace, loads the
 * instance and update states, then starts the update check as a task. Only the application data
 * folder and the workspace can make setup fail; the other steps go on without what they lack. The
 * reporting functions turn such a failure into a dialog and a line of text.
 */
#include "kestrabel/shell/setup.hpp"

#include <cmath>
#include <system_error>

#include "kestrabel/ingest/ocr/model_folder.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::shell {

namespace fs = std::filesystem;

namespace {
std::string size_text(LogicalSize s) {
  return std::to_string(std::lround(s.width)) + "x" + std::to_string(std::lround(s.height));
}
}  // namespace

void RecordingWindow::set_minimum_size(LogicalSize size) { requests.push_back("minimum " + size_text(size)); }
void RecordingWindow::set_size(LogicalSize size) { requests.push_back("size " + size_text(size)); }

// Sizes go out before show, so the window does not appear and then jump. A 2560 x 1440 monitor at
// scale 2 is 1280 x 720 logical, giving minimum 1200 x 720 and size 1280 x 720.
void size_and_show_window(WindowHost& window) {
  if (auto sizes = window_sizes_for(window.monitor())) {
    window.set_minimum_size(sizes->minimum);
    window.set_size(sizes->size);
    window.centre();
  }
  window.show();
}

Result<AppStates, SetupFailure> setup_application(SetupEnv& env) {
  if (env.window != nullptr) size_and_show_window(*env.window);
  if (auto resources = env.folders.resources()) ingest::set_resource_models_folder(*resources / "models");
  if (auto local = env.folders.local_data()) set_local_data_folder(*local);

  auto folder = env.folders.application_data();
  if (!folder) return fail(SetupFailure{false, folder.error()});
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(SetupFailure{false, ec.message()});

  auto opened = store::open_workspace((*folder / "workspace.kesta").string());
  if (!opened) {
    const store::StoreError& error = opened.error();
    // The flag is true only when the store itself refused the workspace, and false for folder
    // errors.
    return fail(SetupFailure{error.kind() == store::StoreError::Kind::Refused, error.display()});
  }
  AppStates states;
  states.workspace = std::make_unique<core::WorkspaceState>(std::move(opened).value(), *folder / "seats.json");

  auto again = env.folders.application_data();
  states.named = load_instance(env.files, again ? std::optional<fs::path>(*again) : std::nullopt, env.random);
  auto third = env.folders.application_data();
  states.updates =
      load_update_preference(env.files, third ? std::optional<fs::path>(*third) : std::nullopt, env.fetcher);

  // The task holds this plain pointer. Moving AppStates on return leaves the object where it is,
  // but the caller must keep the states, and the fetcher they refer to, until the task has ended.
  Updates* updates = states.updates.get();
  // Copied, so the task does not depend on env after setup returns.
  auto emit = env.emit;
  // The start-up check sends its one "update" event whatever the preference.
  (void)env.tasks.run([updates, emit] {
    run_startup_update_check(*updates, [&](const Update& view) {
      if (emit) emit("update", update_view_json(view));
    });
  });
  return states;
}

std::string workspace_error_line(std::string_view refusal) {
  return std::string(kWorkspaceErrorTitle) + ": " + std::string(refusal) + "\n";
}

void report_workspace_error(Dialogs& dialogs, std::FILE* err, std::string_view refusal) {
  dialogs.message(MessageLevel::error, std::string(kWorkspaceErrorTitle), std::string(refusal));
  const std::string line = workspace_error_line(refusal);
  // Written as plain bytes, so a percent sign in the refusal is not taken as a format.
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

}  // namespace kestrabel::shell
