/*
 * Stores the source blocks of a decision's documents in document_blocks, and the candidates that
 * hold each block in block_owners. Replacing a document's blocks drops the ids no longer given and
 * upserts the others, so a block that keeps its id keeps its row. Holders are added one row at a
 * time or in batches, with or without a check that block and candidate exist. Loading joins the
 * two tables in code: blocks first, then the owners of each. Functions that write with several
 * statements begin no transaction of their own, so a caller that needs all or nothing has to hold
 * one.
 */
#include "kestrabel/store/blocks.hpp"

#include "columns.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/made_ahead.hpp"
#include "kestrabel/records/provenance.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/enum_text.hpp"

namespace kestrabel::store {

namespace {

// From this many blocks on, their provenance texts are written ahead, at
// most kWrittenAhead of them at a time.
constexpr std::size_t kWrittenAheadFrom = 256;
constexpr std::size_t kWrittenAhead = 256;

// The block's own columns 0..5; the first failure is the row's outcome.
SqlResult<SourceBlock> block_columns(const Statement& statement) {
  SourceBlock block;
  KESTRABEL_TRY(block.id, statement.text(0));
  KESTRABEL_TRY(block.document, statement.text(1));
  // Stored integers are taken as they are, without a range or sign check.
  KESTRABEL_TRY(std::int64_t position, statement.integer(2));
  KESTRABEL_TRY(std::int64_t line_start, statement.integer(3));
  KESTRABEL_TRY(std::int64_t line_end, statement.integer(4));
  KESTRABEL_TRY(block.text, statement.text(5));
  // The write casts these to signed and this casts them back, so every 64-bit value survives the
  // round trip. A stored -1 reads as 18446744073709551615.
  block.position = static_cast<std::uint64_t>(position);
  block.line_start = static_cast<std::uint64_t>(line_start);
  block.line_end = static_cast<std::uint64_t>(line_end);
  return block;
}

}  // namespace

// With no place to hand a text over to, every provenance that is present gets parsed.
SqlResult<StoreResult<SourceBlock>> read_source_block_row(const Statement& statement) {
  return read_source_block_row(statement, nullptr);
}

// The outer result fails only when the provenance column cannot be read. A failure in the block's
// own columns or in parsing the provenance goes into the inner result, so a loop over rows can
// keep stepping and report it afterwards.
SqlResult<StoreResult<SourceBlock>> read_source_block_row(const Statement& statement,
                                                          std::optional<std::string>* written_provenance) {
  KESTRABEL_TRY(std::optional<std::string> provenance_json, statement.optional_text(6));
  auto columns = block_columns(statement);
  if (!columns.ok()) return StoreResult<SourceBlock>(fail(StoreError(std::move(columns).error())));
  SourceBlock block = std::move(columns).value();
  // A text in written form is handed over unparsed and block.provenance stays empty, so the caller
  // has to look in both places. For any other row *written_provenance is left as it was, and a
  // caller that reuses it must reset it between rows.
  if (written_provenance && provenance_json && records::is_written_provenance_text(*provenance_json)) {
    *written_provenance = std::move(provenance_json);
  } else if (provenance_json) {
    auto provenance = detail::read_provenance_column(*provenance_json);
    if (!provenance.ok()) return StoreResult<SourceBlock>(fail(std::move(provenance).error()));
    block.provenance = std::move(provenance).value();
  }
  return StoreResult<SourceBlock>(std::move(block));
}

std::string provenance_column(const records::Provenance& provenance) {
  return detail::write_json_column(provenance);
}

StoreResult<records::Provenance> read_provenance_column(std::string_view json) {
  return detail::read_json_column<records::Provenance>(json);
}

// Passes pointers into blocks, which are used only during the call.
StoreResult<void> replace_document_blocks(Connection& connection, std::string_view decision_id,
                                          std::string_view document, const std::vector<SourceBlock>& blocks) {
  std::vector<const SourceBlock*> each;
  each.reserve(blocks.size());
  for (const SourceBlock& block : blocks) each.push_back(&block);
  return replace_gathered_document_blocks(connection, decision_id, document, each);
}

// With a, b and c stored and b and d given, a and c are deleted, b is updated in place and d is
// inserted. Setting unread skips the deletion and is right only when the document has no stored
// blocks, since old ones would otherwise remain beside the new.
StoreResult<void> replace_gathered_document_blocks(Connection& connection, std::string_view decision_id,
                                                   std::string_view document,
                                                   std::span<const SourceBlock* const> blocks, bool unread) {
  // The ids travel as one JSON array, so the SQL and its parameter count stay the same for any
  // number of blocks. With no blocks the array is [], NOT IN holds for each row, and the whole
  // document is deleted.
  if (!unread) {
    json::Writer ids;
    ids.begin_array();
    for (const SourceBlock* block : blocks) ids.string(block->id);
    ids.end_array();
    KESTRABEL_TRY(auto statement,
                  connection.prepare("DELETE FROM document_blocks WHERE decision_id = ?1 AND document = ?2"
                                     " AND id NOT IN (SELECT value FROM json_each(?3))"));
    KESTRABEL_TRY_VOID(statement.bind_all(decision_id, document, ids.text()));
    KESTRABEL_TRY_VOID(statement.run());
  }
  const std::int64_t read_at = now_millis();
  // The provenance texts, bound without a copy; those of many blocks are
  // written on a thread of their own while the rows go in.
  auto write_provenance = [&blocks](std::size_t i, json::Writer& text) {
    // The writer is used again for later blocks, so it is cleared even when this block has no
    // provenance.
    text.clear();
    if (blocks[i]->provenance) text.write(*blocks[i]->provenance);
  };
  // With 255 blocks each text is written in the loop below; with 256 or more a second thread
  // writes them, at most 256 ahead. That thread reads the blocks, so they must not change during
  // the call. This is declared after the lambda it runs, so an early return destroys it first.
  std::optional<MadeAhead<json::Writer>> ahead;
  if (blocks.size() >= kWrittenAheadFrom) ahead.emplace(blocks.size(), kWrittenAhead, write_provenance);
  json::Writer own;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const SourceBlock& block = *blocks[i];
    if (!ahead) write_provenance(i, own);
    // Taken for every i in ascending order, also where the block has no provenance and the text is
    // empty, so that text and block stay paired.
    const json::Writer& provenance = ahead ? ahead->take(i) : own;
    // On a conflict decision_id and document are not updated: a known id stays under the document
    // it was first stored with.
    KESTRABEL_TRY(auto statement,
                  connection.prepare("INSERT INTO document_blocks (id, decision_id, document, position, line_start,"
                                     " line_end, text, provenance_json, read_at)"
                                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
                                     " ON CONFLICT(id) DO UPDATE SET position = excluded.position,"
                                     " line_start = excluded.line_start, line_end = excluded.line_end,"
                                     " text = excluded.text, provenance_json = excluded.provenance_json,"
                                     " read_at = excluded.read_at"));
    KESTRABEL_TRY_VOID(statement.bind_all_in_place(block.id, decision_id, document,
                                                   static_cast<std::int64_t>(block.position),
                                                   static_cast<std::int64_t>(block.line_start),
                                                   static_cast<std::int64_t>(block.line_end), block.text));
    // Absence is stored as NULL, not as an empty text, because the reader parses whatever is not
    // NULL.
    if (block.provenance) {
      KESTRABEL_TRY_VOID(statement.bind_in_place(8, provenance.text()));
    } else {
      KESTRABEL_TRY_VOID(statement.bind_null(8));
    }
    KESTRABEL_TRY_VOID(statement.bind(9, read_at));
    KESTRABEL_TRY_VOID(statement.run());
  }
  return {};
}

// Makes holders the block's only owners: all old rows go, then the new ones are added with the
// existence checks of add_block_holders. An empty list leaves the block without owners.
StoreResult<void> place_block(Connection& connection, std::string_view block_id,
                              const std::vector<Holder>& holders) {
  {
    KESTRABEL_TRY(auto statement, connection.prepare("DELETE FROM block_owners WHERE block_id = ?1"));
    KESTRABEL_TRY_VOID(statement.bind_all(block_id));
    KESTRABEL_TRY_VOID(statement.run());
  }
  return add_block_holders(connection, block_id, holders);
}

namespace {

// Each holder's row by `sql`, whose ?1..?4 are block, candidate, placed_by
// and placed_at.
StoreResult<void> insert_holders(Connection& connection, std::string_view sql, std::string_view block_id,
                                 const std::vector<Holder>& holders) {
  // Taken once, so all holders added by one call share the same time.
  const std::int64_t placed_at = now_millis();
  for (const Holder& holder : holders) {
    // Bound in place below, so it has to live until run() has finished.
    const std::string placed_by = write_enum_text(holder.placed_by);
    KESTRABEL_TRY(auto statement, connection.prepare(sql));
    KESTRABEL_TRY_VOID(statement.bind_all_in_place(block_id, holder.candidate, placed_by, placed_at));
    KESTRABEL_TRY_VOID(statement.run());
  }
  return {};
}

}  // namespace

// A holder whose candidate is unknown selects no row and is passed over without an error; if the
// block is unknown, that happens to all of them. The checks are in the SQL because OR IGNORE skips
// uniqueness conflicts but not foreign key failures. A holder skipped as a duplicate leaves the
// stored placed_by and placed_at as they were.
StoreResult<void> add_block_holders(Connection& connection, std::string_view block_id,
                                    const std::vector<Holder>& holders) {
  return insert_holders(connection,
                        "INSERT OR IGNORE INTO block_owners (block_id, candidate_id, placed_by, placed_at)"
                        " SELECT ?1, ?2, ?3, ?4"
                        " WHERE EXISTS (SELECT 1 FROM candidates WHERE id = ?2)"
                        " AND EXISTS (SELECT 1 FROM document_blocks WHERE id = ?1)",
                        block_id, holders);
}

// Leaves out the existence checks, so the caller must already know that the block and every
// candidate are stored.
StoreResult<void> add_known_block_holders(Connection& connection, std::string_view block_id,
                                          const std::vector<Holder>& holders) {
  return insert_holders(connection,
                        "INSERT OR IGNORE INTO block_owners (block_id, candidate_id, placed_by, placed_at)"
                        " VALUES (?1, ?2, ?3, ?4)",
                        block_id, holders);
}

// Does the work of add_known_block_holders for many placements with fewer statements, and asks the
// same of its caller. Rows gather across placements until kRowsPerStatement are waiting. Were that
// 100, 250 holders would go in as 100, 100 and 50, with the SQL text built twice.
StoreResult<void> add_known_holders(Connection& connection,
                                    std::span<const records::BlockPlacement* const> placements) {
  // Views and pointers into the placements, which must stay unchanged until the last batch has
  // run.
  struct Row {
    std::string_view block;
    const Holder* holder;
    std::int64_t placed_at;
  };
  std::vector<Row> rows;
  rows.reserve(kRowsPerStatement);
  std::string text;
  // The number of rows that text was built for. It starts at 0, and an empty batch returns early,
  // so the first batch always builds its text.
  std::size_t text_rows = 0;
  auto insert_rows = [&]() -> StoreResult<void> {
    if (rows.empty()) return {};
    if (rows.size() != text_rows) {
      text = many_rows_sql("INSERT OR IGNORE INTO block_owners (block_id, candidate_id, placed_by, placed_at) VALUES ",
                           "(?, ?, ?, ?)", rows.size());
      text_rows = rows.size();
    }
    KESTRABEL_TRY(auto statement, connection.prepare(text));
    for (std::size_t k = 0; k < rows.size(); ++k) {
      // Parameters count from 1, four to a row: row k = 2 has ?9 to ?12.
      const int index = static_cast<int>(4 * k);
      KESTRABEL_TRY_VOID(statement.bind_in_place(index + 1, rows[k].block));
      KESTRABEL_TRY_VOID(statement.bind_in_place(index + 2, rows[k].holder->candidate));
      // Not bound in place like the two before it: this text is a temporary that is gone before
      // the statement runs.
      KESTRABEL_TRY_VOID(statement.bind(index + 3, write_enum_text(rows[k].holder->placed_by)));
      KESTRABEL_TRY_VOID(statement.bind(index + 4, rows[k].placed_at));
    }
    KESTRABEL_TRY_VOID(statement.run());
    rows.clear();
    return {};
  };
  for (const records::BlockPlacement* placement : placements) {
    // As add_known_block_holders: one time for all of a placement's holders.
    const std::int64_t placed_at = now_millis();
    for (const Holder& holder : placement->held_by) {
      rows.push_back(Row{placement->block, &holder, placed_at});
      // The check comes after each holder, not each placement, so a batch never exceeds the limit,
      // and one placement's holders may be split over two statements.
      if (rows.size() == kRowsPerStatement) KESTRABEL_TRY_VOID(insert_rows());
    }
  }
  // Writes the last, partly filled batch; does nothing when no rows are waiting.
  return insert_rows();
}

// True as soon as one of the documents has a stored block. An empty list gives false, and so does
// a document that was read but yielded no blocks.
StoreResult<bool> any_document_read(Connection& connection, std::string_view decision_id,
                                    std::span<const std::string_view> documents) {
  json::Writer names;
  names.begin_array();
  for (std::string_view document : documents) names.string(document);
  names.end_array();
  // CROSS JOIN keeps the list outermost: one index search per document,
  // rather than a scan of the decision's blocks.
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT EXISTS (SELECT 1 FROM json_each(?2) j CROSS JOIN"
                                                   " document_blocks b ON b.decision_id = ?1"
                                                   " AND b.document = j.value)"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id, names.text()));
  KESTRABEL_TRY(bool row, statement.step());
  // SELECT EXISTS gives exactly one row whatever the tables hold, so having none is treated as
  // corruption rather than as no.
  if (!row) return fail(StoreError::corrupt("no answer to whether documents have been read"));
  KESTRABEL_TRY(std::int64_t read, statement.integer(0));
  return read != 0;
}

// Looks the ids up in block_owners alone, so an id that is not a stored block merely counts as not
// owned. An empty list gives false.
StoreResult<bool> any_block_owned(Connection& connection, std::span<const std::string_view> block_ids) {
  json::Writer ids;
  ids.begin_array();
  for (std::string_view id : block_ids) ids.string(id);
  ids.end_array();
  // As in any_document_read, one index search per block.
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT EXISTS (SELECT 1 FROM json_each(?1) j CROSS JOIN"
                                                   " block_owners o ON o.block_id = j.value)"));
  KESTRABEL_TRY_VOID(statement.bind_all(ids.text()));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return fail(StoreError::corrupt("no answer to whether blocks have owners"));
  KESTRABEL_TRY(std::int64_t owned, statement.integer(0));
  return owned != 0;
}

// Gives the blocks by position, each with its candidates in ascending id order. One block that
// does not read fails the whole load.
StoreResult<std::vector<OwnedBlock>> load_document_blocks(Connection& connection, std::string_view decision_id,
                                                          std::string_view document) {
  // Row failures are held back until all rows are stepped, so a failed step is reported first;
  // after that the failure at the lowest position wins. The inner scope ends the select before the
  // owner queries start.
  std::vector<StoreResult<SourceBlock>> outcomes;
  {
    KESTRABEL_TRY(auto statement,
                  connection.prepare("SELECT id, document, position, line_start, line_end, text, provenance_json"
                                     " FROM document_blocks WHERE decision_id = ?1 AND document = ?2"
                                     " ORDER BY position"));
    KESTRABEL_TRY_VOID(statement.bind_all(decision_id, document));
    while (true) {
      KESTRABEL_TRY(bool more, statement.step());
      if (!more) break;
      KESTRABEL_TRY(auto outcome, read_source_block_row(statement));
      outcomes.push_back(std::move(outcome));
    }
  }
  std::vector<OwnedBlock> blocks;
  blocks.reserve(outcomes.size());
  for (auto& outcome : outcomes) {
    if (!outcome.ok()) return fail(std::move(outcome).error());
    blocks.push_back(OwnedBlock{std::move(outcome).value(), {}});
  }
  for (OwnedBlock& owned : blocks) {
    // One query per block. Only the candidate ids are kept, yet a placed_by that does not parse
    // still fails the load.
    KESTRABEL_TRY(std::vector<Holder> holders, load_block_owners(connection, owned.block.id));
    for (Holder& holder : holders) owned.owners.push_back(std::move(holder.candidate));
  }
  return blocks;
}

// The names come from stored blocks, so a document whose blocks were replaced by an empty list is
// not among them.
StoreResult<std::vector<std::string>> load_read_documents(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT DISTINCT document FROM document_blocks"
                                                   " WHERE decision_id = ?1 ORDER BY document"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  std::vector<std::string> documents;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) return documents;
    KESTRABEL_TRY(std::string document, statement.text(0));
    documents.push_back(std::move(document));
  }
}

// Afterwards the document counts as not read in any_document_read and load_read_documents.
// Deleting one without blocks succeeds.
StoreResult<void> delete_document_blocks(Connection& connection, std::string_view decision_id,
                                         std::string_view document) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("DELETE FROM document_blocks WHERE decision_id = ?1 AND document = ?2"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id, document));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

// A block that is unknown or has no owners gives an empty vector. As with attribute values, the
// rows are all read before the first placed_by is parsed.
StoreResult<std::vector<Holder>> load_block_owners(Connection& connection, std::string_view block_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT candidate_id, placed_by FROM block_owners"
                                                   " WHERE block_id = ?1 ORDER BY candidate_id"));
  KESTRABEL_TRY_VOID(statement.bind_all(block_id));
  std::vector<std::pair<std::string, std::string>> rows;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) break;
    KESTRABEL_TRY(std::string candidate, statement.text(0));
    KESTRABEL_TRY(std::string placed_by, statement.text(1));
    rows.emplace_back(std::move(candidate), std::move(placed_by));
  }
  std::vector<Holder> holders;
  holders.reserve(rows.size());
  for (auto& [candidate, placed_by] : rows) {
    KESTRABEL_TRY(PlacedBy parsed, parse_placed_by(placed_by));
    holders.push_back(Holder{std::move(candidate), parsed});
  }
  return holders;
}

}  // namespace kestrabel::store
