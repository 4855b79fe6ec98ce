#pragma once

// Saved seats: per decision, the display name under which each judge id has
// sat there, across program runs. In memory they are the admissions
// state's judge_names (one map, under "admissions"); on disk seats.json,
// beside the workspace file: {decision: {judge id: name}}, compact, keys in
// ascending byte order at both levels.

#include <filesystem>
#include <map>
#include <string>

#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/network/host/hosting_state.hpp"

namespace kestrabel::core::hosting {

using SavedSeats = std::map<std::string, std::map<std::string, std::string>>;

// The seats of seats.json; none, silently, when the file is missing or
// unreadable, is not an object of objects of strings, or has anything but
// white space after the object.
SavedSeats load_seats(const std::filesystem::path& path);
// Keeps the decisions that still exist in the workspace (archived ones
// included); unchanged when "store" is poisoned or the listing fails.
SavedSeats prune_seats(WorkspaceState& workspace, SavedSeats seats);
// Adds each loaded seat, in key order, unless its judge id already sits in
// the decision or another judge id of the decision sits under the same name
// (trimmed, letter case ignored).
void merge_seats(network::HostingState& state, const SavedSeats& loaded);
// Adds the seat unless the judge id already has one in the decision.
void add_seat(SavedSeats& seats, const std::string& decision, const std::string& judge, const std::string& name);
std::string seats_json(const SavedSeats& seats);
// Copies the seats under "admissions", prunes them and writes seats.json
// through write_file_safely; a failed write is ignored. Nothing without a
// seats path.
void save_seats(WorkspaceState& workspace, network::HostingState& state);

}  // namespace kestrabel::core::hosting
