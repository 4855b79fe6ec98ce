#pragma once

// The operation that puts a decision back as it was before a command, built
// from the store just before the command is applied. None means the step can
// never be undone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/oplog/validate.hpp"
#include "kestrabel/records/imported.hpp"

namespace kestrabel::oplog {

// Only reads; runs inside the recording transaction.
StoreResult<std::optional<Command>> inverse_of_command(Connection& connection, std::string_view decision_id,
                                                       const Command& command);

// The record that puts one refreshed candidate back: its content, readings,
// checksums, roles and attributes as they are now, and the media it attaches
// as items to detach.
StoreResult<records::Refreshed> inverse_of_refreshed(Connection& connection, std::string_view decision_id,
                                                     const records::Refreshed& refreshed);

// The candidates a command removes for good, in its order (remove_candidate,
// remove_candidates, unimport's `removed`); empty for every other operation.
std::vector<std::string> removed_candidates(const Command& command);

}  // namespace kestrabel::oplog
