#include "kestrabel/store/answer_tallies.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "columns.hpp"

namespace kestrabel::store {

namespace {

// One answer of the decision that carries an expectation, where the
// cross-check order (created_at, then id) puts it.
struct Check {
  std::int64_t created_at = 0;
  std::string id;
  std::int64_t seq = 0;
  CrossCheck check = CrossCheck::Matched;
  std::string left, right;  // a disagreement's pair; empty otherwise
};

// One answer of the decision whose provenance names side A, and its share
// of the counts.
struct Side {
  std::int64_t seq = 0;
  Counterbalancing share;
};

// The shares of one decision's answers, read from the events of the whole
// workspace up to `through`. The counts are what tells the rows read from the
// rows there are: every event has a seq above every event before it, and a
// provenance is written with its event, so while both counts grow by exactly
// what was read after `through`, nothing was removed and nothing was added
// behind it.
struct KeptShares {
  std::int64_t through = 0;      // the highest event seq read
  std::int64_t events = 0;       // events read, of every decision
  std::int64_t provenances = 0;  // provenances of those events
  // A row that does not read: the tallies are read afresh, with its error.
  bool irregular = false;
  std::vector<Check> checks;  // ascending (created_at, id)
  std::vector<Side> sides;    // ascending seq
  detail::DecodedTexts<Outcome> outcomes;
  std::optional<ChangeStamp> given_at;
  AnswerTallies given;
};

// Decisions kept on one connection before all are dropped.
constexpr std::size_t kKeptDecisions = 8;

StoreResult<AnswerTallies> read_afresh(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(CrossCheckTally crosschecks, load_cross_check_events(connection, decision_id));
  KESTRABEL_TRY(Counterbalancing counterbalancing, count_counterbalancing(connection, decision_id));
  return AnswerTallies{std::move(crosschecks), counterbalancing};
}

StoreResult<std::int64_t> count_rows(Connection& connection, std::string_view sql) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::int64_t{0};
  KESTRABEL_TRY(std::int64_t count, statement.integer(0));
  return count;
}

// Columns of the rows read after `through`.
enum Column { kSeq, kOurs, kHasProvenance, kId, kLeft, kRight, kOutcome, kExpectation, kCreatedAt, kPayload };

// Keeps the shares of one of the decision's answers; false when a column they
// need does not read, exactly where the two plain reads would fail on it.
bool keep_share(const Statement& row, std::int64_t seq, bool has_provenance, KeptShares& kept) {
  auto expectation = row.optional_text_view(kExpectation);
  if (!expectation) return false;
  if (*expectation) {
    auto id = row.text_view(kId);
    auto left = row.text_view(kLeft);
    auto right = row.text_view(kRight);
    auto outcome = row.text_view(kOutcome);
    auto created_at = row.integer(kCreatedAt);
    if (!id || !left || !right || !outcome || !created_at) return false;
    auto answer = kept.outcomes.get(*outcome, detail::read_json_column<Outcome>);
    if (!answer) return false;
    auto expected = kept.outcomes.get(**expectation, detail::read_json_column<Outcome>);
    if (!expected) return false;
    Check check{*created_at, std::string(*id), seq, cross_check_of(**answer, **expected), {}, {}};
    if (check.check == CrossCheck::Reversed || check.check == CrossCheck::Equal) {
      check.left = *left;
      check.right = *right;
    }
    // Answers mostly come in time order: this is the end but for a clock set back.
    const auto place = std::upper_bound(kept.checks.begin(), kept.checks.end(), check, [](const Check& a, const Check& b) {
      return std::tie(a.created_at, a.id) < std::tie(b.created_at, b.id);
    });
    kept.checks.insert(place, std::move(check));
  }
  if (!has_provenance) return true;
  auto outcome = row.text_view(kOutcome);
  auto payload = row.text_view(kPayload);
  if (!outcome || !payload) return false;
  std::optional<std::string> position_a = provenance_position_a(*payload);
  if (!position_a) return true;
  // An outcome that does not read counts as undecided, as count_counterbalancing counts it.
  auto answer = kept.outcomes.get(*outcome, detail::read_json_column<Outcome>);
  Side side{seq, {}};
  count_counterbalanced(side.share, *position_a, answer ? std::optional(**answer) : std::nullopt);
  kept.sides.push_back(side);
  return true;
}

// Reads every event after kept.through into `kept`; false when the counts
// taken first say rows were removed or added behind it. The counts come
// before the rows, so a commit from elsewhere in between is found by the
// next call's counts.
StoreResult<bool> catch_up(Connection& connection, std::string_view decision_id, KeptShares& kept) {
  KESTRABEL_TRY(std::int64_t events, count_rows(connection, "SELECT count(*) FROM preference_events"));
  KESTRABEL_TRY(std::int64_t provenances, count_rows(connection, "SELECT count(*) FROM judgement_provenance"));
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT e.seq, e.decision_id = ?2, p.event_id IS NOT NULL, e.id,"
                                   " e.left_candidate_id, e.right_candidate_id, e.outcome_json,"
                                   " e.inferred_expectation, e.created_at, p.payload_json"
                                   " FROM preference_events e LEFT JOIN judgement_provenance p ON p.event_id = e.id"
                                   " WHERE e.seq > ?1 ORDER BY e.seq"));
  KESTRABEL_TRY_VOID(statement.bind_all(kept.through, decision_id));
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) break;
    KESTRABEL_TRY(std::int64_t seq, statement.integer(kSeq));
    KESTRABEL_TRY(bool ours, statement.flag(kOurs));
    KESTRABEL_TRY(bool has_provenance, statement.flag(kHasProvenance));
    kept.through = seq;
    ++kept.events;
    if (has_provenance) ++kept.provenances;
    if (ours && !keep_share(statement, seq, has_provenance, kept)) {
      kept.irregular = true;
      return true;
    }
  }
  return kept.events == events && kept.provenances == provenances;
}

// The seqs of the decision's retired answers, ascending. A retirement is
// written under its answer's own decision (the commands check it).
StoreResult<std::vector<std::int64_t>> retired_seqs(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT e.seq FROM retired_events r"
                                                   " JOIN preference_events e ON e.id = r.event_id"
                                                   " WHERE r.decision_id = ?1 ORDER BY e.seq"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  std::vector<std::int64_t> seqs;
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return seqs;
    KESTRABEL_TRY(std::int64_t seq, statement.integer(0));
    seqs.push_back(seq);
  }
}

AnswerTallies tallies_of(const KeptShares& kept, const std::vector<std::int64_t>& retired) {
  const auto unretired = [&](std::int64_t seq) { return !std::binary_search(retired.begin(), retired.end(), seq); };
  AnswerTallies tallies;
  for (const Check& check : kept.checks) {
    if (unretired(check.seq)) count_cross_check(tallies.crosschecks, check.check, check.left, check.right);
  }
  for (const Side& side : kept.sides) {
    if (!unretired(side.seq)) continue;
    tallies.counterbalancing.counterbalanced += side.share.counterbalanced;
    tallies.counterbalancing.decided += side.share.decided;
    tallies.counterbalancing.position_a_wins += side.share.position_a_wins;
  }
  return tallies;
}

StoreResult<AnswerTallies> tallies_now(Connection& connection, std::string_view decision_id, KeptShares& kept) {
  if (!kept.irregular) {
    const bool from_start = kept.through == 0 && kept.events == 0;
    KESTRABEL_TRY(bool followed, catch_up(connection, decision_id, kept));
    if (!followed && !from_start) {
      kept = KeptShares{};
      KESTRABEL_TRY(followed, catch_up(connection, decision_id, kept));
    }
    if (!followed) {
      // Rows that cannot be followed (a provenance without its answer, or a
      // writer elsewhere between the counts and the rows): read afresh, and
      // from the start next time.
      kept = KeptShares{};
      return read_afresh(connection, decision_id);
    }
  }
  if (kept.irregular) return read_afresh(connection, decision_id);
  KESTRABEL_TRY(std::vector<std::int64_t> retired, retired_seqs(connection, decision_id));
  return tallies_of(kept, retired);
}

}  // namespace

struct TallyMemo {
  std::map<std::string, KeptShares, std::less<>> decisions;
};

StoreResult<AnswerTallies> answer_tallies(Connection& connection, std::string_view decision_id) {
  // Taken before anything is read, as shared_current_graph takes it.
  KESTRABEL_TRY(ChangeStamp stamp, connection.change_stamp());
  // What is read inside a transaction may yet be rolled back.
  if (connection.in_transaction()) return read_afresh(connection, decision_id);
  std::shared_ptr<TallyMemo>& memo = connection.tally_memo();
  if (!memo) memo = std::make_shared<TallyMemo>();
  auto found = memo->decisions.find(decision_id);
  if (found == memo->decisions.end()) {
    if (memo->decisions.size() >= kKeptDecisions) memo->decisions.clear();
    found = memo->decisions.emplace(std::string(decision_id), KeptShares{}).first;
  }
  KeptShares& kept = found->second;
  if (kept.given_at == stamp) return kept.given;
  auto now = tallies_now(connection, decision_id, kept);
  if (!now) {
    // A failure is never given again; shares half read when it came are dropped.
    kept.given_at.reset();
    if (!kept.irregular) memo->decisions.erase(found);
    return now;
  }
  kept.given = *now;
  kept.given_at = stamp;
  return now;
}

}  // namespace kestrabel::store
