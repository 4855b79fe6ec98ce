#pragma once

// The steps of refreshing one candidate that folder import shares between
// its layouts.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrabel/core/import/folder_import.hpp"
#include "kestrabel/store/attributes.hpp"
#include "kestrabel/store/error.hpp"

namespace kestrabel::core::importing {

// What refreshing reads of one decision's candidates, blocks and values,
// each table read once when the import starts: asked per file, a folder of
// thousands asks the store several times for each. Candidates and blocks of
// other decisions are asked of the store as they come. Read inside the
// import's one read transaction, so it is what the store holds throughout.
//
// The rows are kept as read, their text in one arena and each table in one
// flat list; a block's provenance is decoded only when it is asked for and
// cannot be told equal by its stored text. Refreshing a folder of thousands
// of unchanged files would otherwise decode and copy every row the store
// holds for them to compare a few fields. Once read, the reads may be asked
// from several threads at once.
class DecisionReads {
 public:
  static Result<DecisionReads> of_decision(store::Connection& store, std::string_view decision);

  // The first holder of the first held block of the document; none when
  // nothing holds one.
  std::optional<std::string> first_holder_of(std::string_view document) const;
  Result<std::optional<std::string>> content_of(const std::string& candidate);
  Result<std::string> composed_content(const std::string& candidate);
  // In candidate id order; `document` is the one the block was read from.
  Result<std::vector<records::Holder>> block_owners(std::string_view document, const std::string& block);
  // The document's blocks by position.
  Result<std::vector<records::SourceBlock>> document_blocks(const std::string& document);
  // Whether the document's stored blocks are exactly `blocks`; fails as
  // document_blocks fails.
  Result<bool> blocks_equal(const std::string& document, const std::vector<records::SourceBlock>& blocks);
  Result<std::optional<records::AttributeValue>> attribute(const std::string& candidate, std::string_view key);

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // Text kept for the life of the reads; views into it stay valid.
  class Arena {
   public:
    std::string_view keep(std::string_view text);

   private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t left_ = 0;
    char* next_ = nullptr;
  };
  struct Block {
    std::string_view id;
    std::string_view document;
    std::string_view text;
    std::optional<std::string_view> provenance;
    std::int64_t position = 0;
    std::int64_t line_start = 0;
    std::int64_t line_end = 0;
    std::uint32_t owners = 0;  // first in owners_
    std::uint32_t owner_count = 0;
    std::uint32_t failed = kNone;  // in failures_: the row could not be read
  };
  struct Owner {
    std::string_view candidate;
    std::string_view placed_by;
  };
  struct Document {
    std::uint32_t first = 0;  // in blocks_
    std::uint32_t count = 0;
    std::optional<std::string_view> first_holder;
  };
  struct Candidate {
    std::optional<std::string_view> content;
    std::uint32_t held = 0;  // blocks composed, from first_held
    std::uint32_t first_held = kNone;  // in held_, chained by next
    std::uint32_t last_held = kNone;
    std::int64_t holds = 0;  // blocks held, of any decision
    bool composed_elsewhere = false;  // holds blocks of another decision
    std::uint32_t attributes = 0;  // first in attributes_, by key
    std::uint32_t attribute_count = 0;
  };
  struct Held {
    std::string_view text;
    std::uint32_t next = kNone;
  };
  explicit DecisionReads(store::Connection& store) : store_(&store) {}
  // The stored block, its provenance decoded.
  Result<records::SourceBlock> decoded(const Block& block) const;
  Result<void> owners_readable(const Block& block) const;
  // The decision's block of that id; none when it has none.
  const Block* stored_block(std::string_view document, std::string_view block);

  store::Connection* store_;
  std::unique_ptr<Arena> arena_;
  std::vector<Block> blocks_;
  std::vector<Owner> owners_;
  std::vector<Held> held_;
  std::vector<store::StoreError> failures_;
  std::vector<store::AttributeValueRow> attributes_;
  std::unordered_map<std::string_view, Candidate> candidates_;
  std::unordered_map<std::string_view, Document> documents_;
  std::unordered_map<std::string_view, std::uint32_t> block_at_;  // by block id, made when first needed
  std::unique_ptr<std::once_flag> indexed_ = std::make_unique<std::once_flag>();
  // Held while the store is asked: the reads may be asked from several threads.
  std::unique_ptr<std::mutex> store_mutex_ = std::make_unique<std::mutex>();
};

// Content, readings (holders kept, unchanged ones left out) and facts of an
// existing candidate; media and roles are the caller's.
Result<records::Refreshed> refresh_candidate(DecisionReads& reads, std::string_view decision,
                                             const std::string& candidate,
                                             const std::vector<CandidateDocument>& documents,
                                             const std::optional<std::string>& planned_content,
                                             const std::vector<Fact>& attributes,
                                             const std::optional<std::filesystem::path>& pictures);

// The facts that differ from those stored and may be replaced.
Result<std::vector<Fact>> changed_facts(DecisionReads& reads, const std::string& candidate,
                                        const std::vector<Fact>& facts);

bool has_changes(const records::Refreshed& refreshed);

}  // namespace kestrabel::core::importing
