// Refreshing imported candidates: groups of the folders and stems layouts
// matched to the candidates an earlier import made, changed where the files
// changed and kept where a person changed them.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/oplog/apply.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/media.hpp"
#include "kestrabel/store/money.hpp"
#include "media_index.hpp"
#include "refresh_steps.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::core::importing {

namespace fs = std::filesystem;

namespace {

// Wraps an SQLite error as the store's error text. The failure it returns converts to the Result
// of whichever function is returning, so one helper serves results of any value type here.
auto sql_failed(store::SqliteError e) { return fail(error_text(store::StoreError::sqlite(std::move(e)))); }

// `holders_kept`: every placement's holders are those stored (as the caller
// found them, in this same read).
bool reading_unchanged(DecisionReads& reads, const records::ImportedReading& reading, bool holders_kept,
                       Result<bool>& failed) {
  // The blocks are compared even when the holders are already known to differ, so that a stored
  // block that cannot be read is reported and not hidden. A false return therefore has two
  // meanings, and the caller must look at `failed` first. It is written only on failure and has to
  // hold a success beforehand.
  auto same = reads.blocks_equal(reading.document, reading.blocks);
  if (!same) {
    failed = fail(std::move(same).error());
    return false;
  }
  return same.value() && holders_kept;
}

// Facts of the record files among the members: the one record, or the one
// named like the group.
std::map<std::string, records::AttributeValue> record_file_facts(const PlannedCandidate& group,
                                                                 const std::vector<const ingest::ScanRecord*>& members,
                                                                 std::string_view decision) {
  // Keyed by attribute name, so when two record files among the members give the same key, the
  // later member wins. The caller passes members sorted by path, which makes that choice
  // repeatable.
  std::map<std::string, records::AttributeValue> facts;
  for (const auto* member : members) {
    if (!is_record_file(member->path)) continue;
    auto read = read_folder_record_file(member->path, decision);
    // A record file that cannot be read adds no facts and does not stop the refresh.
    if (!read) continue;
    const RecordCandidate* chosen = nullptr;
    // A lone record is taken whatever its title. Among several, the first whose title equals the
    // group's without regard to ASCII case is taken: with records "Oak" and "Pine", a group titled
    // "pine" gets the second. With no such title the file gives no facts.
    if (read.value().size() == 1) {
      chosen = &read.value().front().candidate;
    } else {
      for (const auto& r : read.value()) {
        if (ascii_equal_folded(r.candidate.title, group.title)) {
          chosen = &r.candidate;
          break;
        }
      }
    }
    if (chosen == nullptr) continue;
    for (const auto& e : chosen->attributes) {
      records::AttributeValue value;
      value.value = store::parse_money(e.value);
      value.source = records::ValueSource::Extracted;
      value.source_ref = e.source_ref;
      value.provenance = e.provenance;
      // A value the record file merely proposed stays open for a person to review, and the others
      // count as confirmed at once.
      value.review_state = e.proposed ? records::ReviewState::Unreviewed : records::ReviewState::Confirmed;
      facts[e.key] = std::move(value);
    }
  }
  return facts;
}

}  // namespace

// Copies text into large chunks by moving a pointer forward. Chunks are not resized or freed while
// the arena lives, so earlier views hold when more text is kept. The views are not
// null-terminated, and empty text gives an empty view without using space.
std::string_view DecisionReads::Arena::keep(std::string_view text) {
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  if (text.empty()) return {};
  if (text.size() > left_) {
    // A text longer than the usual chunk gets one of exactly its own size. The unused tail of the
    // previous chunk is given up: with 100 bytes left, a text of 150 opens a chunk of 1,048,576
    // bytes and leaves 1,048,426, while a text of exactly 100 would still have fitted.
    std::size_t size = std::max(kChunk, text.size());
    chunks_.push_back(std::make_unique<char[]>(size));
    next_ = chunks_.back().get();
    left_ = size;
  }
  char* at = next_;
  std::memcpy(at, text.data(), text.size());
  next_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

// Runs three queries in a fixed order: candidates, then blocks with their holders, then attribute
// values. The block pass links texts to candidates already in the map, so the candidates must be
// read first.
Result<DecisionReads> DecisionReads::of_decision(store::Connection& store, std::string_view decision) {
  DecisionReads reads(store);
  reads.arena_ = std::make_unique<Arena>();
  Arena& arena = *reads.arena_;
  // Runs one query with the decision bound as its single parameter and hands each row to `row`.
  // The first error, from the store or from the callback, ends the whole read, so no half-filled
  // reads are returned.
  auto run = [&](const char* sql, const std::function<Result<void>(const store::Statement&)>& row) -> Result<void> {
    auto statement = store.prepare(sql);
    if (!statement) return sql_failed(std::move(statement).error());
    if (auto bound = statement.value().bind_all(decision); !bound) return sql_failed(std::move(bound).error());
    for (;;) {
      auto more = statement.value().step();
      if (!more) return sql_failed(std::move(more).error());
      if (!more.value()) return ok_result;
      KESTRABEL_TRY_VOID(row(statement.value()));
    }
  };
  auto text = [&](const store::Statement& s, int column) -> Result<std::string_view> {
    auto read = s.text_view(column);
    if (!read) return sql_failed(std::move(read).error());
    return arena.keep(read.value());
  };
  // With the blocks each holds, of whichever decision: one holding blocks of
  // another decision's documents has its content composed by the store.
  KESTRABEL_TRY_VOID(run("SELECT c.id, c.content, (SELECT COUNT(*) FROM block_owners o WHERE o.candidate_id = c.id)"
                         " FROM candidates c WHERE c.decision_id = ?1",
                         [&](const store::Statement& s) -> Result<void> {
                           KESTRABEL_TRY(std::string_view id, text(s, 0));
                           auto content = s.optional_text_view(1);
                           if (!content) return sql_failed(std::move(content).error());
                           auto holds = s.integer(2);
                           if (!holds) return sql_failed(std::move(holds).error());
                           auto& candidate = reads.candidates_[id];
                           // A NULL content leaves the optional empty, while an empty text sets it
                           // to an empty view. refresh_candidate treats the two differently when
                           // it decides whether content changed.
                           if (content.value()) candidate.content = arena.keep(*content.value());
                           candidate.holds = holds.value();
                           return ok_result;
                         }));
  // Every block with its holders, in the order store::load_document_blocks
  // reads a document's blocks and load_block_owners their holders: a
  // document's rows come together, and a block's.
  // Sized by the candidates, who mostly hold a document or two each.
  reads.blocks_.reserve(2 * reads.candidates_.size());
  reads.owners_.reserve(2 * reads.candidates_.size());
  reads.held_.reserve(2 * reads.candidates_.size());
  reads.documents_.reserve(reads.candidates_.size());
  // `document` points into an unordered_map, whose elements stay put when it grows. `block` points
  // into a vector that may move its elements, which is sound because it is set again after each
  // block is added and not used across an addition.
  Document* document = nullptr;
  std::string_view last_document;
  Block* block = nullptr;
  KESTRABEL_TRY_VOID(run("SELECT b.id, b.document, b.position, b.line_start, b.line_end, b.text, b.provenance_json,"
                         " o.candidate_id, o.placed_by FROM document_blocks b"
                         " LEFT JOIN block_owners o ON o.block_id = b.id WHERE b.decision_id = ?1"
                         " ORDER BY b.document, b.position, b.rowid, o.candidate_id",
                         [&](const store::Statement& s) -> Result<void> {
                           auto id = s.text_view(0);
                           if (!id) return sql_failed(std::move(id).error());
                           auto document_text = s.text_view(1);
                           if (!document_text) return sql_failed(std::move(document_text).error());
                           // The query's order brings a document's rows together, so a change of
                           // name marks a new document and its blocks form one run from `first`.
                           // The null test covers the first row, whose name could equal the still
                           // empty `last_document`. Another order would split a document and
                           // overwrite its start.
                           if (document == nullptr || document_text.value() != last_document) {
                             last_document = arena.keep(document_text.value());
                             document = &reads.documents_[last_document];
                             document->first = static_cast<std::uint32_t>(reads.blocks_.size());
                             block = nullptr;
                           }
                           // The join repeats a block once for each holder. Its columns are taken
                           // from the first of those rows, and the later rows add holders alone.
                           if (block == nullptr || id.value() != block->id) {
                             // As store::read_source_block_row takes the row: an
                             // unreadable provenance text ends the read, another
                             // unreadable column fails the block alone.
                             auto provenance = s.optional_text_view(6);
                             if (!provenance) return sql_failed(std::move(provenance).error());
                             Block& made = reads.blocks_.emplace_back();
                             made.id = arena.keep(id.value());
                             made.document = last_document;
                             // The block's holders will be appended from this index without a gap,
                             // since its rows are adjacent. An index is kept because the vector
                             // may still grow.
                             made.owners = static_cast<std::uint32_t>(reads.owners_.size());
                             // The columns are read in a lambda called on the spot, so that a
                             // failing column leaves the lambda and not the row callback. The
                             // block then stays in the list with its failure noted, and its
                             // document's count and positions remain right.
                             auto columns = [&]() -> store::SqlResult<void> {
                               KESTRABEL_TRY(made.position, s.integer(2));
                               KESTRABEL_TRY(made.line_start, s.integer(3));
                               KESTRABEL_TRY(made.line_end, s.integer(4));
                               KESTRABEL_TRY(std::string_view block_text, s.text_view(5));
                               made.text = arena.keep(block_text);
                               return {};
                             }();
                             if (!columns) {
                               made.failed = static_cast<std::uint32_t>(reads.failures_.size());
                               reads.failures_.emplace_back(std::move(columns).error());
                             } else if (provenance.value()) {
                               made.provenance = arena.keep(*provenance.value());
                             }
                             ++document->count;
                             block = &made;
                           }
                           auto holder = s.optional_text_view(7);
                           if (!holder) return sql_failed(std::move(holder).error());
                           // The left join gives a block without holders one row with a NULL
                           // holder. The block is kept with an owner count of zero.
                           if (!holder.value()) return ok_result;
                           auto placed_by = s.text_view(8);
                           if (!placed_by) return sql_failed(std::move(placed_by).error());
                           std::string_view candidate = arena.keep(*holder.value());
                           // A document's first held block, and its first holder.
                           if (!document->first_holder) document->first_holder = candidate;
                           // As oplog::composed_content joins a candidate's held blocks.
                           if (auto held = reads.candidates_.find(candidate); held != reads.candidates_.end()) {
                             auto text_of_block = s.text_view(5);
                             if (!text_of_block) return sql_failed(std::move(text_of_block).error());
                             // A block that was read shares its text with the chain. A failed one
                             // may have stopped before its text was kept, so the text is copied
                             // from the row here.
                             std::string_view kept = block->failed == kNone ? block->text : arena.keep(text_of_block.value());
                             auto at = static_cast<std::uint32_t>(reads.held_.size());
                             // One candidate's texts may lie scattered among those of others, so
                             // they are chained by index. If A holds entries 0 and 2 and B holds
                             // entry 1, A starts at 0, entry 0 points to 2, and A's `last_held` is
                             // 2. The chain keeps the query's order by document and position.
                             reads.held_.push_back(Held{kept, kNone});
                             Candidate& c = held->second;
                             if (c.last_held == kNone) {
                               c.first_held = at;
                             } else {
                               reads.held_[c.last_held].next = at;
                             }
                             c.last_held = at;
                             ++c.held;
                           }
                           // Recorded for holders of other decisions too, although they have no
                           // entry in the candidates and so no chained text. block_owners must
                           // still report them.
                           reads.owners_.push_back(Owner{candidate, arena.keep(placed_by.value())});
                           ++block->owner_count;
                           return ok_result;
                         }));
  for (auto& [id, candidate] : reads.candidates_) {
    // `holds` counts blocks of every decision and `held` those met in this decision's pass. A
    // candidate with 3 and 2 holds a block whose text was not read here, so its chain would give
    // incomplete content.
    candidate.composed_elsewhere = static_cast<std::int64_t>(candidate.held) != candidate.holds;
  }
  reads.attributes_.reserve(reads.candidates_.size());
  Candidate* attributed = nullptr;
  std::string_view last_attributed;
  KESTRABEL_TRY_VOID(run((std::string("SELECT ") + store::kAttributeValueColumns +
                          ", candidate_id FROM attribute_values"
                          " WHERE candidate_id IN (SELECT id FROM candidates WHERE decision_id = ?1)"
                          " ORDER BY candidate_id, key")
                             .c_str(),
                         [&](const store::Statement& s) -> Result<void> {
                           // The row is kept undecoded. A value that cannot be decoded then fails
                           // lookups on its own candidate and not the read of the whole decision.
                           auto row = store::read_attribute_value_row(s);
                           if (!row) return sql_failed(std::move(row).error());
                           // Column 8 is candidate_id, which follows the columns named by
                           // kAttributeValueColumns. A change in their number moves it.
                           auto id = s.text_view(8);
                           if (!id) return sql_failed(std::move(id).error());
                           if (attributed == nullptr || id.value() != last_attributed) {
                             auto found = reads.candidates_.find(id.value());
                             if (found == reads.candidates_.end()) {
                               found = reads.candidates_.try_emplace(arena.keep(id.value())).first;
                             }
                             // Taken from the map's key, which lies in the arena, and not from the
                             // row, whose text does not outlast the next step.
                             last_attributed = found->first;
                             attributed = &found->second;
                             attributed->attributes = static_cast<std::uint32_t>(reads.attributes_.size());
                           }
                           reads.attributes_.push_back(std::move(row).value());
                           ++attributed->attribute_count;
                           return ok_result;
                         }));
  return reads;
}

// Gives none both for a document the decision has no blocks of and for one whose blocks nobody
// holds. refresh_imported goes on to the next document in either case.
std::optional<std::string> DecisionReads::first_holder_of(std::string_view document) const {
  auto found = documents_.find(document);
  if (found == documents_.end() || !found->second.first_holder) return std::nullopt;
  return std::string(*found->second.first_holder);
}

// A candidate of this decision is answered from memory without the lock. For another one the store
// is asked, where a NULL content gives none but a missing candidate is a failure.
Result<std::optional<std::string>> DecisionReads::content_of(const std::string& candidate) {
  if (auto found = candidates_.find(candidate); found != candidates_.end()) {
    if (!found->second.content) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*found->second.content));
  }
  std::lock_guard asking(*store_mutex_);
  auto statement = store_->prepare("SELECT content FROM candidates WHERE id = ?1");
  if (!statement) return sql_failed(std::move(statement).error());
  if (auto bound = statement.value().bind_all(candidate); !bound) return sql_failed(std::move(bound).error());
  auto row = statement.value().step();
  if (!row) return sql_failed(std::move(row).error());
  if (!row.value()) return fail(error_text(store::StoreError::not_found("candidate " + candidate)));
  auto text = statement.value().optional_text(0);
  if (!text) return sql_failed(std::move(text).error());
  return std::move(text).value();
}

Result<std::string> DecisionReads::composed_content(const std::string& candidate) {
  auto found = candidates_.find(candidate);
  if (found == candidates_.end() || found->second.composed_elsewhere) {
    std::lock_guard asking(*store_mutex_);
    return text_of(oplog::composed_content(*store_, candidate));
  }
  std::string composed;
  for (std::uint32_t at = found->second.first_held; at != kNone; at = held_[at].next) {
    // The separator depends on the place in the chain and not on whether text has been gathered,
    // so an empty first block still counts: "" and "b" give a blank line followed by "b". A
    // candidate holding nothing gives an empty string.
    if (at != found->second.first_held) composed += "\n\n";
    composed += held_[at].text;
  }
  return composed;
}

const DecisionReads::Block* DecisionReads::stored_block(std::string_view document, std::string_view block) {
  // A block's id names its document: it is looked for there first, and by
  // id among all the decision's blocks only when it is not.
  if (auto found = documents_.find(document); found != documents_.end()) {
    for (std::uint32_t i = 0; i < found->second.count; ++i) {
      const Block& stored = blocks_[found->second.first + i];
      if (stored.id == block) return &stored;
    }
  }
  // The index is built once even when several threads arrive together, and the others wait until
  // it is complete. After that it is only read, so lookups need no lock. For a repeated id the
  // first block in reading order stays.
  std::call_once(*indexed_, [&] {
    block_at_.reserve(blocks_.size());
    for (std::uint32_t i = 0; i < blocks_.size(); ++i) block_at_.try_emplace(blocks_[i].id, i);
  });
  auto found = block_at_.find(block);
  return found == block_at_.end() ? nullptr : &blocks_[found->second];
}

// A block this decision does not have is looked up in the store under the lock. For a known one
// the stored placement texts are parsed here, and one that cannot be parsed fails the whole call.
Result<std::vector<records::Holder>> DecisionReads::block_owners(std::string_view document, const std::string& block) {
  const Block* found = stored_block(document, block);
  if (found == nullptr) {
    std::lock_guard asking(*store_mutex_);
    return text_of(store::load_block_owners(*store_, block));
  }
  const Block& stored = *found;
  std::vector<records::Holder> holders;
  holders.reserve(stored.owner_count);
  for (std::uint32_t i = 0; i < stored.owner_count; ++i) {
    const Owner& owner = owners_[stored.owners + i];
    auto parsed = store::parse_placed_by(owner.placed_by);
    if (!parsed) return fail(error_text(parsed.error()));
    holders.push_back(records::Holder{std::string(owner.candidate), parsed.value()});
  }
  return holders;
}

// Parses each holder's placement and drops the result, for callers that need the failure but not
// the holders.
Result<void> DecisionReads::owners_readable(const Block& block) const {
  for (std::uint32_t i = 0; i < block.owner_count; ++i) {
    auto parsed = store::parse_placed_by(owners_[block.owners + i].placed_by);
    if (!parsed) return fail(error_text(parsed.error()));
  }
  return ok_result;
}

Result<records::SourceBlock> DecisionReads::decoded(const Block& block) const {
  // A failure noted while the rows were read comes out here, when someone asks for the block.
  if (block.failed != kNone) return fail(error_text(failures_[block.failed]));
  records::SourceBlock out;
  out.id = block.id;
  out.document = block.document;
  // Stored integers are taken as they are, without a range or sign check.
  out.position = static_cast<std::uint64_t>(block.position);
  // A negative number wraps to a large unsigned one, -1 becoming 18446744073709551615.
  // blocks_equal casts in the same way, so both see the same value.
  out.line_start = static_cast<std::uint64_t>(block.line_start);
  out.line_end = static_cast<std::uint64_t>(block.line_end);
  out.text = block.text;
  if (block.provenance) {
    auto provenance = store::read_provenance_column(*block.provenance);
    if (!provenance) return fail(error_text(provenance.error()));
    out.provenance = std::move(provenance).value();
  }
  return out;
}

Result<std::vector<records::SourceBlock>> DecisionReads::document_blocks(const std::string& document) {
  std::vector<records::SourceBlock> blocks;
  auto found = documents_.find(document);
  // A document without stored blocks gives an empty list and not a failure, as for a file imported
  // for the first time.
  if (found == documents_.end()) return blocks;
  const Document& stored = found->second;
  blocks.reserve(stored.count);
  for (std::uint32_t i = 0; i < stored.count; ++i) {
    KESTRABEL_TRY(records::SourceBlock block, decoded(blocks_[stored.first + i]));
    blocks.push_back(std::move(block));
  }
  // Their holders are read with them: a holder the store cannot read fails
  // the document as it does there.
  for (std::uint32_t i = 0; i < stored.count; ++i) KESTRABEL_TRY_VOID(owners_readable(blocks_[stored.first + i]));
  return blocks;
}

Result<bool> DecisionReads::blocks_equal(const std::string& document, const std::vector<records::SourceBlock>& blocks) {
  auto found = documents_.find(document);
  // A document the decision does not know equals an empty list and nothing else.
  if (found == documents_.end()) return blocks.empty();
  const Document& stored = found->second;
  // Every stored block is read first, as document_blocks reads them: one that
  // cannot be read fails the comparison whatever it is compared with.
  bool same = stored.count == blocks.size();
  for (std::uint32_t i = 0; i < stored.count; ++i) {
    const Block& block = blocks_[stored.first + i];
    if (block.failed != kNone) return fail(error_text(failures_[block.failed]));
    // Null only when more blocks are stored than given. The counts then differ and `same` is
    // already false, so the uses of `fresh` below, each behind `same`, do not touch a null
    // pointer.
    const records::SourceBlock* fresh = i < blocks.size() ? &blocks[i] : nullptr;
    if (same) {
      same = fresh->id == block.id && fresh->document == block.document &&
             fresh->position == static_cast<std::uint64_t>(block.position) &&
             fresh->line_start == static_cast<std::uint64_t>(block.line_start) &&
             fresh->line_end == static_cast<std::uint64_t>(block.line_end) && fresh->text == block.text &&
             fresh->provenance.has_value() == block.provenance.has_value();
    }
    // Past this line the stored block has a provenance. If `same` still holds, the fresh one has
    // it too, since their presence was compared above, and it may be dereferenced.
    if (!block.provenance) continue;
    // The text the store would write for the fresh provenance reads back as
    // it; one without floats is then equal without decoding the stored one.
    if (same && !fresh->provenance->rect && !fresh->provenance->confidence &&
        store::provenance_column(*fresh->provenance) == *block.provenance) {
      continue;
    }
    // Reached when the texts differ, when a rect or confidence is present, or when the blocks are
    // already unequal. In the last case decoding serves only to report a provenance that cannot be
    // read.
    auto provenance = store::read_provenance_column(*block.provenance);
    if (!provenance) return fail(error_text(provenance.error()));
    if (same) same = provenance.value() == *fresh->provenance;
  }
  for (std::uint32_t i = 0; i < stored.count; ++i) KESTRABEL_TRY_VOID(owners_readable(blocks_[stored.first + i]));
  return same;
}

Result<std::optional<records::AttributeValue>> DecisionReads::attribute(const std::string& candidate,
                                                                        std::string_view key) {
  auto found = candidates_.find(candidate);
  // Values were loaded for this decision's candidates alone, so for another candidate the store is
  // asked under the lock.
  if (found == candidates_.end()) {
    std::lock_guard asking(*store_mutex_);
    return text_of(store::load_attribute_value(*store_, candidate, key));
  }
  // Every value is read, as the store reads them: one it cannot read fails
  // the lookup whichever key is asked.
  std::optional<records::AttributeValue> value;
  for (std::uint32_t i = 0; i < found->second.attribute_count; ++i) {
    auto read = store::attribute_value_rows(attributes_[found->second.attributes + i]);
    if (!read) return fail(error_text(read.error()));
    if (!value && read.value().first == key) value = std::move(read).value().second;
  }
  return value;
}

bool has_changes(const records::Refreshed& r) {
  // `content` is an optional around an optional. It is set even when the refresh clears the text
  // to none, and that counts as a change.
  return r.content || !r.readings.empty() || !r.attach.empty() || !r.checksums.empty() || !r.roles.empty() ||
         !r.attributes.empty();
}

Result<records::Refreshed> refresh_candidate(DecisionReads& reads, std::string_view decision,
                                             const std::string& candidate,
                                             const std::vector<CandidateDocument>& documents,
                                             const std::optional<std::string>& planned_content,
                                             const std::vector<Fact>& attributes,
                                             const std::optional<fs::path>& pictures) {
  records::Refreshed refreshed;
  refreshed.candidate = candidate;
  KESTRABEL_TRY(std::optional<std::string> content, reads.content_of(candidate));
  // The text of the held blocks as stored before this refresh. It shows whether the present
  // content is still what an import left there.
  KESTRABEL_TRY(std::string held, reads.composed_content(candidate));

  // Content is replaced only where no person wrote it: absent, blank, or
  // exactly the text of the blocks the candidate holds.
  bool replaceable = !content || ingest::trim_unicode(*content).empty() || *content == held;
  if (replaceable) {
    // If content and held text are both "A" and the files now give "B", "B" is stored. If a person
    // had made it "A, checked", the content stays while readings and facts are still refreshed.
    // Equal texts leave `refreshed.content` unset, so an unchanged candidate produces no write.
    if (!content && planned_content) {
      refreshed.content = records::RefreshedContent{planned_content};
    } else if (content && !planned_content) {
      // Here the outer optional is set and the inner one empty, which tells the receiver to clear
      // the content. Leaving the outer one unset would mean to keep it.
      refreshed.content = records::RefreshedContent{std::nullopt};
    } else if (content && planned_content && *content != *planned_content) {
      refreshed.content = records::RefreshedContent{planned_content};
    }
  }

  auto readings = blocks_of_documents(documents, candidate, decision, pictures);
  std::vector<bool> holders_kept(readings.size(), true);
  for (std::size_t r = 0; r < readings.size(); ++r) {
    for (auto& placement : readings[r].placements) {
      auto owners = reads.block_owners(readings[r].document, placement.block);
      if (!owners) return fail(std::move(owners).error());
      // Stored holders take the place of the planned ones, so a block that was moved to another
      // candidate is not pulled back by a refresh.
      if (!owners.value().empty()) {
        placement.held_by = std::move(owners).value();
      } else if (!placement.held_by.empty()) {
        holders_kept[r] = false;  // a block nobody holds gets its planned holders
      }
    }
  }
  for (std::size_t r = 0; r < readings.size(); ++r) {
    auto& reading = readings[r];
    // Starts as a success because reading_unchanged writes it only on failure. It is tested before
    // `same`, as a failed comparison also returns false.
    Result<bool> failed = true;
    bool same = reading_unchanged(reads, reading, holders_kept[r], failed);
    if (!failed) return fail(std::move(failed).error());
    if (!same) refreshed.readings.push_back(std::move(reading));
  }

  KESTRABEL_TRY(auto facts, changed_facts(reads, candidate, attributes));
  for (auto& f : facts) refreshed.attributes.emplace_back(std::move(f.first), std::move(f.second));
  return refreshed;
}

Result<Refreshing> refresh_imported(store::Connection& store, std::string_view decision,
                                    const std::vector<PlannedCandidate>& groups, IngestReport& report,
                                    const TextPictures& text_pictures, const ImportEnv& env) {
  Refreshing out;
  // Both lookups are filled before the first group and are not updated in the loop. The function
  // collects what to create and change in `out` and writes nothing to the store itself.
  KESTRABEL_TRY(MediaIndex media_index, MediaIndex::of_decision(store, decision));
  KESTRABEL_TRY(DecisionReads reads, DecisionReads::of_decision(store, decision));
  for (const auto& group : groups) {
    // Sorts a copy, leaving the caller's group as it was. The path order decides how texts are
    // joined, which media file becomes primary, which record file wins a shared key and which
    // member is matched first, so it must be the same on each run.
    std::vector<const ingest::ScanRecord*> members = group.members;
    std::stable_sort(members.begin(), members.end(), [](const ingest::ScanRecord* a, const ingest::ScanRecord* b) {
      return ingest::path_less(a->relative_path, b->relative_path);
    });

    std::vector<CandidateDocument> documents;
    std::vector<const ingest::ScanRecord*> media_files;
    std::vector<const ingest::ScanRecord*> text_files;
    for (const auto* member : members) {
      auto document = read_candidate_documents(*member, text_pictures, env.read_document);
      if (document) {
        documents.push_back(std::move(*document));
        // A file that gives a document but is neither of kind Text nor a record file counts twice,
        // as a document and as a media item. Text and record files are held apart in case the
        // group has nothing else to be found by.
        if (member->kind != records::MediaKind::Text && !is_record_file(member->path)) {
          media_files.push_back(member);
        } else {
          text_files.push_back(member);
        }
      } else {
        media_files.push_back(member);
      }
    }
    // A group is found again by its media files or by the passages its
    // documents leave. One that would have neither (only empty text or
    // record files) keeps those files as media items, found by path.
    if (media_files.empty() && std::none_of(documents.begin(), documents.end(), leaves_passages)) {
      media_files = std::move(text_files);
    }
    std::optional<std::string> planned;
    if (!documents.empty()) {
      // With documents the planned content exists even if their texts are empty. Without any it
      // stays none, which can clear the content of a matched candidate.
      planned.emplace();
      for (std::size_t i = 0; i < documents.size(); ++i) {
        // The same separator as in composed_content. Joined differently, unchanged files could
        // look like changed content.
        if (i > 0) *planned += "\n\n";
        *planned += documents[i].text;
      }
    }

    auto facts = record_file_facts(group, members, decision);
    if (members.size() == 1) {
      // try_emplace leaves keys that a record file already gave, so its facts come before those
      // derived from the file itself. The same holds for the size below.
      for (auto& [key, value] : media_facts(*members.front())) facts.try_emplace(key, std::move(value));
    } else {
      std::uint64_t total = 0;
      for (const auto* m : members) total += m->size;
      records::AttributeValue across;
      // A group of several files gets one text for all of them, the size of the sum followed by,
      // for three files, " across 3 files".
      across.value = records::AttrValue{records::AttrValue::Text{size_text(total) + " across " +
                                                                 std::to_string(members.size()) + " files"}};
      across.source = records::ValueSource::Imported;
      across.review_state = records::ReviewState::Confirmed;
      facts.try_emplace("file_size", std::move(across));
    }
    std::vector<Fact> attributes(facts.begin(), facts.end());

    std::optional<std::string> matched;
    for (const auto* member : members) {
      // Paths are tried before documents, and the first member with a known path settles the
      // match, even if a later member belongs to another candidate.
      if (auto found = media_index.find(path_text(member->path))) {
        matched = found->candidate_id;
        break;
      }
    }
    if (!matched) {
      for (const auto& d : documents) {
        if ((matched = reads.first_holder_of(d.document))) break;
      }
    }

    if (!matched) {
      records::Imported imported;
      // The id is made before the readings because their blocks are built for this candidate.
      imported.candidate = new_id("cand-");
      imported.title = group.title;
      imported.content = planned;
      imported.readings = blocks_of_documents(documents, imported.candidate, decision, env.pictures);
      for (std::size_t k = 0; k < media_files.size(); ++k) {
        imported.media.push_back(
            imported_media(*media_files[k], k == 0 ? records::MediaRole::Primary : records::MediaRole::Context));
      }
      imported.attributes = std::move(attributes);
      out.created.push_back(std::move(imported));
      ++report.created;
      continue;
    }

    KESTRABEL_TRY(records::Refreshed refreshed,
                  refresh_candidate(reads, decision, *matched, documents, planned, attributes, env.pictures));
    std::optional<std::string> first_media;
    for (std::size_t k = 0; k < media_files.size(); ++k) {
      const auto& file = *media_files[k];
      auto found = media_index.find(path_text(file.path));
      std::string id;
      if (!found) {
        auto media = imported_media(file, k == 0 ? records::MediaRole::Primary : records::MediaRole::Context);
        id = media.media;
        refreshed.attach.push_back(std::move(media));
      } else {
        id = found->media_id;
        // A stored item without a checksum counts as changed and receives one. These counters
        // count media files, not candidates, and a newly attached file adds to neither.
        if (!found->checksum || *found->checksum != file.fingerprint) {
          refreshed.checksums.emplace_back(id, file.fingerprint);
          ++report.updated;
        } else {
          ++report.unchanged;
        }
      }
      if (k == 0) first_media = id;
    }
    if (first_media) {
      // Roles are compared with the items the store holds for the candidate. Without media files
      // in the group this is skipped and the stored roles stay.
      auto again = store::load_candidate(store, *matched);
      if (!again) return fail(error_text(again.error()));
      // The new first media file is attached by this refresh itself, so it is
      // not among the stored items; the stored PRIMARY then steps back.
      for (const auto& item : again.value().media) {
        if (item.id == *first_media) {
          // If a is stored as primary and b as context, and b now comes first, b becomes primary
          // and a becomes context. When the first file is already the only primary, no role is
          // changed.
          if (item.role != records::MediaRole::Primary) refreshed.roles.emplace_back(item.id, records::MediaRole::Primary);
        } else if (item.role == records::MediaRole::Primary) {
          refreshed.roles.emplace_back(item.id, records::MediaRole::Context);
        }
      }
    }
    // A candidate without changes is left out of the result, so a refresh over unchanged files
    // asks for no writes.
    if (has_changes(refreshed)) out.refreshed.push_back(std::move(refreshed));
  }
  return out;
}

}  // namespace kestrabel::core::importing
