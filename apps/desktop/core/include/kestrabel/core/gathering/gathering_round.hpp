#pragma once

// This machine's own folders in a gathering: recording what it holds by
// hash, the hashing pass of folders that waited for their sizes, and
// add_local_folder, either locally (the machine holds the decision's union)
// or through the host of a decision it has joined.

#include <cstddef>
#include <string>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/gathering/gathered_state.hpp"

namespace kestrabel::core::gathering {

// The processors the system reports, 4 when it reports none.
std::size_t hashing_parallelism();

// held files[hash] = (path, kind) for every entry with a hash; nothing on a
// poisoned lock.
void record_held_files(GatheredState& gathered, const std::vector<network::Entry>& entries);

// Hashes and surveys this machine's waiting folders of the decision once
// the gathering names sizes; each folder is taken out under the locks, so
// one run hashes it. Blocks: run it on the blocking pool.
void update_gathering(GatheredState& gathered, const std::string& decision);

// add_local_folder {decision, path, recursive}: a task; "state" and
// "instance" (Named). Joined, the asks go through the session's client and
// the pauses between hashing asks are timers of its runtime
// (GatheredState::hashing_pause replaces them).
std::vector<CommandRow> folder_rows();

}  // namespace kestrabel::core::gathering
