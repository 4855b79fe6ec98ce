#pragma once

// Carrying one command out on the workspace tables of one decision, inside
// the caller's open transaction: nothing here begins, commits or rolls back,
// and an error leaves the caller to roll the whole step back.
//
// A candidate's `content` is composed: it follows the texts of the blocks it
// holds for as long as it is blank or equal to the composed text last seen;
// content written by anyone else is never replaced.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/oplog/validate.hpp"
#include "kestrabel/records/imported.hpp"
#include "kestrabel/records/source_block.hpp"

namespace kestrabel::oplog {

struct NewCandidate {
  std::string title;
  std::string notes;
  std::vector<std::string> tags;
  std::optional<std::string> subtitle;
  std::optional<std::string> content;
  std::optional<std::string> variant_group;
};

// (candidate id, composed content) pairs taken before a change.
using ContentSnapshot = std::vector<std::pair<std::string, std::string>>;

// What recording an answer reads of the decision's current graph
// (store::current_graph as it stands before the command): the relation of
// `left` to `right`, none when either is outside the graph.
struct CurrentRelation {
  std::string left;
  std::string right;
  std::optional<kernel::Relation> relation;
};

// `current`, when given and of the answer's pair, is read instead of the
// decision's current graph.
StoreResult<void> apply_command(Connection& connection, std::string_view decision_id, const Command& command,
                                const CurrentRelation* current = nullptr);

// Inserts the row ("INBOX", eligibility "UNKNOWN", one time for all), its
// tags and its first status history row; answers the id.
StoreResult<std::string> insert_candidate(Connection& connection, std::string_view decision_id,
                                          std::string_view candidate_id, const NewCandidate& candidate);

// The texts of the blocks the candidate holds, by document then position,
// joined by a blank line; empty when it holds none.
StoreResult<std::string> composed_content(Connection& connection, std::string_view candidate_id);
StoreResult<ContentSnapshot> snapshot_composed_contents(Connection& connection,
                                                        const std::vector<std::string>& candidate_ids);
StoreResult<void> refresh_composed_contents(Connection& connection, const ContentSnapshot& snapshot);

// Each block's holders become exactly those listed; the contents of every
// candidate touched (old owners and new holders) are kept in step.
StoreResult<void> apply_placements(Connection& connection, const std::vector<records::BlockPlacement>& placements);
// The same, of placements held elsewhere. `unowned`: the caller knows that
// no placed block has an owner and that each is placed once.
StoreResult<void> apply_gathered_placements(Connection& connection,
                                            std::span<const records::BlockPlacement* const> placements,
                                            bool unowned = false);

// Appends the items after the candidate's highest position.
StoreResult<void> insert_media_items(Connection& connection, std::string_view candidate_id,
                                     const std::vector<records::ImportedMedia>& media);

StoreResult<void> apply_refreshed(Connection& connection, std::string_view decision_id,
                                  const records::Refreshed& refreshed);

// Read within the transaction the import goes in, before it is applied:
// whether every row the import writes passes SQLite's reference checks
// whatever they would find, and none needs their ON DELETE actions. So it is
// when it makes new candidates of a decision that exists and refreshes
// none, the decision has read none of its documents, and no trigger writes
// beside it.
StoreResult<bool> import_only_adds(Connection& connection, std::string_view decision_id,
                                   const Command::Import& import);

}  // namespace kestrabel::oplog
