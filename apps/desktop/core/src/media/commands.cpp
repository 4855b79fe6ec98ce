/*
 * Ties two command names to the functions that answer them, both marked to run as tasks.
 */
#include "kestrabel/core/media/commands.hpp"

#include <cstdint>
#include <string>

#include "kestrabel/core/media/media_analysis.hpp"
#include "kestrabel/core/media/previews.hpp"

namespace kestrabel::core::media {

namespace {

Answer derive_previews(AppStates& states, const Args& args) {
  KESTRABEL_TRY(WorkspaceState * workspace, take_workspace(states, args));
  KESTRABEL_TRY(std::string decision, args.text("decision"));
  KESTRABEL_TRY(std::uint64_t written, derive_previews_work(states, *workspace, decision));
  // The count is sent as bare decimal digits, which is already a valid JSON number, so it needs no
  // writer.
  return Answer::value(std::to_string(written));
}

}  // namespace

std::vector<CommandRow> media_rows() {
  return {
      CommandRow{"media_analysis", Runs::task, media_analysis},
      CommandRow{"derive_previews", Runs::task, derive_previews},
  };
}

}  // namespace kestrabel::core::media
