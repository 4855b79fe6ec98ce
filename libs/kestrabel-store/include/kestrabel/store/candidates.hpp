#pragma once

// Candidate records: a candidate read whole (row, tags, attribute values,
// media items, held blocks), and the writes of a candidate's own row.
//
// A candidate's id never changes once written. A candidate is removed for
// good only while no recorded answer, retired or not, names it; otherwise the
// store refuses and archiving is the way to set it aside.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/records/imported.hpp"
#include "kestrabel/records/interpreted.hpp"
#include "kestrabel/records/region.hpp"
#include "kestrabel/records/source_block.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

using records::AttributeValue;
using records::FocalRegion;
using records::MediaKind;
using records::MediaRole;
using records::PlacedBy;
using records::SourceBlock;
using records::Status;

enum class Eligibility : std::uint8_t { Eligible, Ineligible, Unknown };

struct MediaItem {
  std::string id;
  std::string path;
  std::optional<std::string> checksum;
  MediaKind kind = MediaKind::Other;
  MediaRole role = MediaRole::Primary;
  std::optional<FocalRegion> focal_region;
  bool missing = false;
  std::optional<std::uint64_t> size_bytes;  // never stored: always absent here
  std::optional<std::string> preview;       // never stored: always absent here

  bool operator==(const MediaItem&) const = default;
};

// A block a candidate holds, with who placed it there.
struct HeldBlock {
  SourceBlock block;
  PlacedBy placed_by = PlacedBy::Reader;

  bool operator==(const HeldBlock&) const = default;
};

struct Candidate {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::string notes;
  std::optional<std::string> content;
  Status status = Status::Inbox;
  bool archived = false;
  Eligibility eligibility = Eligibility::Unknown;
  std::optional<std::string> variant_group;
  std::vector<std::string> tags;                                   // byte order
  std::vector<std::pair<std::string, AttributeValue>> attributes;  // key order
  std::vector<MediaItem> media;                                    // position order
  std::vector<HeldBlock> blocks;                                   // document, then position
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Candidate&) const = default;
};

// A candidate as a large read keeps it: a fact's or a block's provenance
// stored exactly as the writer writes it (records::is_written_provenance_text)
// stays that text, which is written as it stands and takes less memory than
// its decoded strings, and the decoded one is absent.
struct KeptCandidate {
  Candidate candidate;
  std::vector<std::optional<std::string>> fact_provenance;   // by attribute, or empty: none kept
  std::vector<std::optional<std::string>> block_provenance;  // by block, or empty: none kept
};

// The candidate whole, as load_candidate gives it.
StoreResult<Candidate> whole_candidate(const KeptCandidate& kept);

// One candidate whole; NotFound "candidate {id}" when there is no row.
StoreResult<Candidate> load_candidate(Connection& connection, std::string_view candidate_id);
// Every candidate of the decision (archived ones included) in id order; the
// first failure ends the call.
StoreResult<std::vector<Candidate>> load_candidates(Connection& connection, std::string_view decision_id);
// load_candidates, each candidate kept as above; the same faults.
StoreResult<std::vector<KeptCandidate>> load_kept_candidates(Connection& connection, std::string_view decision_id);
// The reads of a large decision's values and blocks that each_kept_candidate
// starts beside its own (on connections of their own), started early, so
// that they go on while the caller reads other things on the connection.
class CandidatesAhead {
 public:
  struct Reads;
  CandidatesAhead();
  explicit CandidatesAhead(std::unique_ptr<Reads> reads);
  CandidatesAhead(CandidatesAhead&&) noexcept;
  CandidatesAhead& operator=(CandidatesAhead&&) noexcept;
  ~CandidatesAhead();
  std::unique_ptr<Reads> take();

 private:
  std::unique_ptr<Reads> reads_;
};
CandidatesAhead read_candidates_ahead(Connection& connection, std::string_view decision_id);

// The same candidates as load_kept_candidates, each given to `each` on the
// caller's thread as it is taken and then let go, so that a large read never
// holds them all at once (thousands are taken on a thread of their own, a
// few batches ahead of `each`); `count` is told their number before the first. The first fault ends the
// read, the candidates before it given. The reads of `ahead` (none: an empty
// one) are used when they are of the same decision, nothing was written
// through the connection since they started and no transaction is open;
// otherwise the candidates are read as without them, which are waited for.
StoreResult<void> each_kept_candidate(Connection& connection, std::string_view decision_id, CandidatesAhead ahead,
                                      const std::function<void(std::size_t)>& count,
                                      const std::function<void(KeptCandidate&&)>& each);
// How many candidates the decision has, archived ones included.
StoreResult<std::int64_t> count_decision_candidates(Connection& connection, std::string_view decision_id);
StoreResult<std::vector<MediaItem>> load_media_items(Connection& connection, std::string_view candidate_id);
StoreResult<std::vector<HeldBlock>> load_held_blocks(Connection& connection, std::string_view candidate_id);

StoreResult<Status> parse_candidate_status(std::string_view text);
StoreResult<Eligibility> parse_eligibility(std::string_view text);
StoreResult<PlacedBy> parse_placed_by(std::string_view text);
// "INBOX" or "CONSIDERING".
std::string status_to_sql(Status status);

// Sets archived and updated_at; an unknown id changes nothing.
StoreResult<void> update_candidate_archived(Connection& connection, std::string_view candidate_id, bool archived);

// Sets title, subtitle, notes, content (absent ones cleared) and updated_at;
// NotFound "candidate {id}" when no row changed.
StoreResult<void> update_candidate_text(Connection& connection, std::string_view candidate_id,
                                        std::string_view title, const std::optional<std::string>& subtitle,
                                        std::string_view notes, const std::optional<std::string>& content);

// Removes a candidate for good: Refused "{id} appears in {n} recorded
// comparison(s); archive it instead" while any answer names it; otherwise
// its notes, pending opens and row (its tags, values, media, status history
// and block owners by cascade). Run inside the caller's transaction.
StoreResult<void> delete_candidate(Connection& connection, std::string_view candidate_id);

// "dec-" / "cand-" followed by a new UUID text.
std::string new_decision_id();
std::string new_candidate_id();

}  // namespace kestrabel::store

namespace kestrabel::json {
template <>
struct Codec<store::Eligibility> {
  static Read<store::Eligibility> read(Source& src);
  static void write(Writer& w, store::Eligibility value);
};
}  // namespace kestrabel::json
