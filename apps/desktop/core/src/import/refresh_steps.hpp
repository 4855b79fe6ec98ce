#pragma once

// The steps of refreshing one candidate that folder import shares between
// its layouts.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrabel/core/import/folder_import.hpp"
#include "kestrabel/store/attributes.hpp"

namespace kestrabel::core::importing {

// What refreshing reads of one decision's candidates, blocks and values,
// each table read once when the import starts: asked per file, a folder of
// thousands asks the store several times for each. Candidates and blocks of
// other decisions are asked of the store as they come. Read inside the
// import's one read transaction, so it is what the store holds throughout.
class DecisionReads {
 public:
  static Result<DecisionReads> of_decision(store::Connection& store, std::string_view decision);

  // The first holder of the first held block of the document; none when
  // nothing holds one.
  std::optional<std::string> first_holder_of(std::string_view document) const;
  Result<std::optional<std::string>> content_of(const std::string& candidate);
  Result<std::string> composed_content(const std::string& candidate);
  // In candidate id order.
  Result<std::vector<records::Holder>> block_owners(const std::string& block);
  // The document's blocks by position.
  Result<std::vector<records::SourceBlock>> document_blocks(const std::string& document);
  Result<std::optional<records::AttributeValue>> attribute(const std::string& candidate, std::string_view key);

 private:
  struct Candidate {
    std::optional<std::string> content;
    std::string composed;
    std::size_t held = 0;  // blocks in `composed`
    bool composed_elsewhere = false;  // holds blocks of another decision
    std::vector<store::AttributeValueRow> attributes;  // by key
  };
  explicit DecisionReads(store::Connection& store) : store_(&store) {}

  store::Connection* store_;
  std::unordered_map<std::string, Candidate> candidates_;
  std::unordered_map<std::string, std::string> first_holders_;  // by document
  // Every block of the decision, with its holders' ids and placed_by.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> owners_;
  std::unordered_map<std::string, std::vector<store::StoreResult<records::SourceBlock>>> blocks_;  // by document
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
