#pragma once

// Document blocks and their placements: a document read into a decision is
// an ordered list of blocks; a block keeps its id across readings, which is
// what lets its placements survive; block_owners says which candidates hold
// it and who placed it there (READER or USER).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/records/source_block.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

using records::Holder;
using records::SourceBlock;

// One block of load_document_blocks with the ids of its holders, in
// candidate id order.
struct OwnedBlock {
  SourceBlock block;
  std::vector<std::string> owners;

  bool operator==(const OwnedBlock&) const = default;
};

// Reads the current row of a statement whose first seven columns are id,
// document, position, line_start, line_end, text, provenance_json. The outer
// failure is a row failure (it ends the caller's query as a failed step
// would); the inner result is the row's own outcome.
SqlResult<StoreResult<SourceBlock>> read_source_block_row(const Statement& statement);
// The same; a provenance stored exactly as the writer writes it
// (records::is_written_provenance_text) goes into *written_provenance as
// that text, the block's own left absent.
SqlResult<StoreResult<SourceBlock>> read_source_block_row(const Statement& statement,
                                                          std::optional<std::string>* written_provenance);

// The provenance_json column as the store writes a block's provenance, and
// its decoding as read_source_block_row decodes it.
std::string provenance_column(const records::Provenance& provenance);
StoreResult<records::Provenance> read_provenance_column(std::string_view json);

// Stores a new reading of one document: blocks whose ids are not in the list
// are deleted with their placements, the others updated in place (their
// placements kept), new ids added. All share one read_at.
StoreResult<void> replace_document_blocks(Connection& connection, std::string_view decision_id,
                                          std::string_view document, const std::vector<SourceBlock>& blocks);
// The same, of blocks held elsewhere (an import gathers a document's blocks
// from thousands of candidates without copying them). `unread`: the caller
// knows the decision has no block of the document, so none is deleted.
StoreResult<void> replace_gathered_document_blocks(Connection& connection, std::string_view decision_id,
                                                   std::string_view document,
                                                   std::span<const SourceBlock* const> blocks, bool unread = false);

// Whether the decision has a block of any of the documents; one query however
// many they are.
StoreResult<bool> any_document_read(Connection& connection, std::string_view decision_id,
                                    std::span<const std::string_view> documents);

// Makes the block's holders exactly the given ones whose candidates exist,
// each with the placed_by of its first occurrence; all share one placed_at.
StoreResult<void> place_block(Connection& connection, std::string_view block_id,
                              const std::vector<Holder>& holders);
// The same for a block known to have no owner: its holders are only added.
StoreResult<void> add_block_holders(Connection& connection, std::string_view block_id,
                                    const std::vector<Holder>& holders);
// The same where the block and every holder are known to exist (rows the
// same transaction wrote): nothing is looked up before the insert.
StoreResult<void> add_known_block_holders(Connection& connection, std::string_view block_id,
                                          const std::vector<Holder>& holders);
// add_known_block_holders of each placement in order, many rows to a
// statement.
StoreResult<void> add_known_holders(Connection& connection,
                                    std::span<const records::BlockPlacement* const> placements);

// Whether any of the blocks has an owner; one query however many they are.
StoreResult<bool> any_block_owned(Connection& connection, std::span<const std::string_view> block_ids);

// The blocks of one document by position, each with its owners.
StoreResult<std::vector<OwnedBlock>> load_document_blocks(Connection& connection, std::string_view decision_id,
                                                          std::string_view document);

// The documents a decision has blocks of, each once, in byte order.
StoreResult<std::vector<std::string>> load_read_documents(Connection& connection, std::string_view decision_id);

// Deletes every block of one document of the decision (and their owners).
StoreResult<void> delete_document_blocks(Connection& connection, std::string_view decision_id,
                                         std::string_view document);

// The block's holders in candidate id order.
StoreResult<std::vector<Holder>> load_block_owners(Connection& connection, std::string_view block_id);

}  // namespace kestrabel::store
