/*
 * Puts recorded commands into words for the history list and the undo and redo labels. A stored
 * command is parsed from JSON, given a short phrase for its operation, and then joined with the
 * titles of the candidates it touches. Titles are looked up in the store at the time of the call,
 * so a renamed candidate appears under its present name in old steps too. A command that cannot be
 * parsed gives no label or is left out of the list. The last two functions write the results as
 * JSON.
 */
#include "kestrabel/oplog/history.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/oplog/rewrite.hpp"
#include "kestrabel/records/command_read.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/command_log.hpp"

namespace kestrabel::oplog {

namespace {

using C = Command;

constexpr std::string_view kOpen = "\u201c";
constexpr std::string_view kClose = "\u201d";

std::string quoted(std::string_view text) {
  std::string out(kOpen);
  out += text;
  out += kClose;
  return out;
}

// The words of a composition's policy: an object with a "policy" string.
std::string policy_words(const std::optional<json::Value>& composition) {
  // A missing composition, one that is not an object and one without a policy string all get the
  // same general words, as does a policy name not listed below. The label therefore stays readable
  // for rules this code does not know.
  if (!composition || !composition->is_object()) return "a stated rule";
  const json::Value* policy = composition->find("policy");
  if (policy == nullptr || !policy->is_string()) return "a stated rule";
  const std::string& name = policy->as_string();
  if (name == "majority") return "majority";
  if (name == "weighted") return "weight";
  if (name == "in_order") return "order of evidence";
  if (name == "unanimous") return "agreement";
  if (name == "veto") {
    // The sense is optional: with "cost" the words are "a veto on cost", without a string there
    // they are just "a veto".
    const json::Value* sense = composition->find("sense");
    if (sense != nullptr && sense->is_string()) return "a veto on " + sense->as_string();
    return "a veto";
  }
  return "a stated rule";
}

// These words follow "Aim to", so a shortlist with k = 3 reads "Aim to shortlist 3". The other
// kinds ignore k.
std::string goal_words(const records::RankingGoal& goal) {
  switch (goal.kind) {
    case records::RankingGoal::Kind::PickOne:
      return "pick one";
    case records::RankingGoal::Kind::Shortlist:
      return "shortlist " + std::to_string(goal.k);
    case records::RankingGoal::Kind::RankAll:
      return "rank everything";
    case records::RankingGoal::Kind::Explore:
      // Leaves the switch for the return below, which also covers a value outside the enum. With
      // no default label, a compiler can still warn about a new kind that is not handled.
      break;
  }
  return "explore";
}

std::string_view pairing_word(records::Pairing pairing) {
  switch (pairing) {
    case records::Pairing::ByName:
      return "name";
    case records::Pairing::ByKind:
      return "kind";
    case records::Pairing::ByIndex:
      break;
  }
  return "position";
}

// True only for an answer that prefers one candidate; ties and skips are false. It decides between
// "over" and "and" in names, and fills the ordered flag of a history entry.
bool is_choice(const Command& command) {
  const auto* op = std::get_if<C::RecordPreference>(&command.op);
  return op != nullptr && op->outcome.kind == records::Outcome::Kind::Preferred;
}

}  // namespace

// The plural is made by adding "s", so pass only nouns that form it that way. Zero takes the
// plural: "0 facts".
std::string counted_noun(std::uint64_t count, std::string_view noun) {
  if (count == 1) return "1 " + std::string(noun);
  return std::to_string(count) + " " + std::string(noun) + "s";
}

// The operation type picks its branch at compile time. The last branch asserts that only NoteBlind
// is left, so adding an operation without giving it words here stops the build.
std::string command_summary(const Command& command) {
  return std::visit(
      [](const auto& op) -> std::string {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, C::AddCandidate>) {
          return "Add";
        } else if constexpr (std::is_same_v<Op, C::RemoveCandidate>) {
          return "Remove";
        } else if constexpr (std::is_same_v<Op, C::UpdateCandidate>) {
          return "Edit";
        } else if constexpr (std::is_same_v<Op, C::SetStatus>) {
          // Any status other than Inbox gets the second text.
          return op.status == records::Status::Inbox ? "Set stage to Inbox" : "Set stage to Considering";
        } else if constexpr (std::is_same_v<Op, C::SetCardKeys>) {
          if (op.keys.empty()) return "Show every fact on cards";
          return "Show " + counted_noun(op.keys.size(), "fact") + " on cards";
        } else if constexpr (std::is_same_v<Op, C::SetDimensions>) {
          if (op.names.empty()) return "Clear what to compare on";
          return "Compare on " + counted_noun(op.names.size(), "row");
        } else if constexpr (std::is_same_v<Op, C::RecordReading>) {
          return "Record " + counted_noun(op.blocks.size(), "passage") + " from a document";
        } else if constexpr (std::is_same_v<Op, C::ForgetReading>) {
          return "Forget what a document said";
        } else if constexpr (std::is_same_v<Op, C::PlaceBlocks>) {
          return "Move " + counted_noun(op.placements.size(), "passage");
        } else if constexpr (std::is_same_v<Op, C::SetReviewStateEach>) {
          return "Confirm " + counted_noun(op.states.size(), "value");
        } else if constexpr (std::is_same_v<Op, C::AddInterpreted>) {
          return "Read " + counted_noun(op.candidates.size(), "candidate") + " from a document";
        } else if constexpr (std::is_same_v<Op, C::Import>) {
          // Folder and record-file imports both record this operation, which
          // does not say where its candidates came from.
          if (!op.created.empty()) return "Import " + counted_noun(op.created.size(), "candidate");
          return "Refresh " + counted_noun(op.refreshed.size(), "candidate") + " from the folder";
        } else if constexpr (std::is_same_v<Op, C::Unimport>) {
          if (!op.removed.empty()) return "Remove " + counted_noun(op.removed.size(), "candidate");
          return "Put " + counted_noun(op.restored.size(), "candidate") + " back as they were";
        } else if constexpr (std::is_same_v<Op, C::RemoveCandidates>) {
          return "Remove " + counted_noun(op.candidates.size(), "candidate");
        } else if constexpr (std::is_same_v<Op, C::SetArchivedEach>) {
          // One archived and one restored candidate give "Change (2)". When all go the same way
          // the word is "Archive" or "Restore", and an empty list gives "Archive (0)".
          const bool any_archived = std::any_of(op.states.begin(), op.states.end(), [](const auto& p) { return p.second; });
          const bool any_restored =
              std::any_of(op.states.begin(), op.states.end(), [](const auto& p) { return !p.second; });
          const std::string word = any_archived && any_restored ? "Change" : any_restored ? "Restore" : "Archive";
          return word + " (" + std::to_string(op.states.size()) + ")";
        } else if constexpr (std::is_same_v<Op, C::SetArchived>) {
          return op.archived ? "Archive" : "Restore";
        } else if constexpr (std::is_same_v<Op, C::SetAttribute>) {
          return "Set " + op.key;
        } else if constexpr (std::is_same_v<Op, C::OverrideAttribute>) {
          return "Correct " + op.key;
        } else if constexpr (std::is_same_v<Op, C::RemoveAttribute>) {
          return "Clear " + op.key;
        } else if constexpr (std::is_same_v<Op, C::SetReviewState>) {
          switch (op.state) {
            case records::ReviewState::Confirmed:
              return "Confirm " + op.key;
            case records::ReviewState::Unreviewed:
              return "Mark " + op.key + " Unreviewed";
            case records::ReviewState::Corrected:
              // Falls out to the return after the switch, so every path of this branch returns a
              // string.
              break;
          }
          return "Mark " + op.key + " Corrected";
        } else if constexpr (std::is_same_v<Op, C::RecordPreference>) {
          std::string word = op.outcome.kind == records::Outcome::Kind::Preferred ? "Chose"
                             : op.outcome.kind == records::Outcome::Kind::Tie     ? "Called equal"
                                                                                  : "Skipped";
          if (op.source == records::JudgementSource::JudgedInPlace) word += ", in place";
          return word;
        } else if constexpr (std::is_same_v<Op, C::SetGoal>) {
          return "Aim to " + goal_words(op.goal);
        } else if constexpr (std::is_same_v<Op, C::SetRequirements>) {
          if (op.requirements.empty()) return "Clear requirements";
          // Adds up the marks of the separate rules: two rules with 3 and 1 marks read
          // "Requirements: 2 rules, 4 candidates marked".
          std::uint64_t marks = 0;
          for (const auto& requirement : op.requirements) marks += requirement.marks.size();
          return "Requirements: " + counted_noun(op.requirements.size(), "rule") + ", " +
                 counted_noun(marks, "candidate") + " marked";
        } else if constexpr (std::is_same_v<Op, C::SetPairing>) {
          if (op.pairing.empty()) return "Compare items independently";
          std::string words = "Match items by ";
          // The order of the list is kept in the words: by name and then by kind reads "Match
          // items by name, then kind".
          for (std::size_t i = 0; i < op.pairing.size(); ++i) {
            if (i > 0) words += ", then ";
            words += pairing_word(op.pairing[i]);
          }
          return words;
        } else if constexpr (std::is_same_v<Op, C::SetComposition>) {
          // An absent composition and a JSON null mean the same here.
          if (!op.composition || op.composition->is_null()) return "Compose only where the evidence agrees";
          return "Compose by " + policy_words(op.composition);
        } else if constexpr (std::is_same_v<Op, C::ArchiveDecision>) {
          return op.archived ? "Archive this comparison" : "Restore this comparison";
        } else if constexpr (std::is_same_v<Op, C::RenameDecision>) {
          return "Rename to " + quoted(op.name);
        } else if constexpr (std::is_same_v<Op, C::SetCriterion>) {
          if (!op.criterion) return "Stop stating what to judge on";
          return "Judge on " + quoted(*op.criterion);
        } else if constexpr (std::is_same_v<Op, C::RetireEvent>) {
          return "Withdraw a comparison";
        } else if constexpr (std::is_same_v<Op, C::ReinstateEvent>) {
          return "Restore a comparison";
        } else if constexpr (std::is_same_v<Op, C::Annotate>) {
          return op.annotation.supersedes ? "Edit a note" : "Add a note";
        } else if constexpr (std::is_same_v<Op, C::Unannotate>) {
          return "Remove a note";
        } else if constexpr (std::is_same_v<Op, C::ClearAnnotation>) {
          return "Clear a note";
        } else if constexpr (std::is_same_v<Op, C::RestoreAnnotation>) {
          return "Restore a note";
        } else {
          static_assert(std::is_same_v<Op, C::NoteBlind>);
          return op.on ? "Turned blind on" : "Turned blind off";
        }
      },
      command.op);
}

// Gives the person an answer or a note is credited to, or nothing for other operations. A judge
// made only of white space counts as none, but a name that passes is returned untrimmed.
std::optional<std::string> judged_for(const Command& command) {
  if (const auto* answer = std::get_if<C::RecordPreference>(&command.op)) {
    if (answer->judged_by && !trim_white_space(answer->judged_by->judge).empty()) return answer->judged_by->judge;
  } else if (const auto* note = std::get_if<C::Annotate>(&command.op)) {
    if (!note->annotation.author.empty()) return note->annotation.author;
  }
  return std::nullopt;
}

// Adds the credited name where there is one. An answer keeps its usual words after the name, as in
// "Judge A's answer: Chose, in place", while a note gets a phrase of its own, as in "Edit Judge
// A's note".
std::string step_summary(const Command& command) {
  const auto judge = judged_for(command);
  if (!judge) return command_summary(command);
  if (const auto* note = std::get_if<C::Annotate>(&command.op)) {
    return (note->annotation.supersedes ? "Edit " : "Add ") + *judge + "'s note";
  }
  return *judge + "'s answer: " + command_summary(command);
}

namespace {

// Titles come back in the order of touched_candidates. Candidates that cannot be loaded are
// skipped, so the list can be shorter than the ids and its positions do not match them.
std::vector<std::string> cached_titles(Connection& connection, const Command& command, TitleCache& cache) {
  std::vector<std::string> titles;
  for (const auto& id : touched_candidates(command)) {
    auto found = cache.find(id);
    if (found == cache.end()) {
      auto candidate = store::load_candidate(connection, id);
      // A failed load is stored as an empty entry, so an id that is gone is asked for once per
      // cache and not once per step.
      found = cache.emplace(id, candidate ? std::optional<std::string>(candidate->title) : std::nullopt).first;
    }
    if (found->second) titles.push_back(*found->second);
  }
  return titles;
}

}  // namespace

// Uses a cache for this one call. Code that names many commands should share one, as
// decision_history does.
std::vector<std::string> subject_titles(Connection& connection, const Command& command) {
  TitleCache cache;
  return cached_titles(connection, command, cache);
}

std::optional<std::string> subject_names(Connection& connection, const Command& command) {
  TitleCache cache;
  return subject_names(connection, command, cache);
}

// One title is quoted alone, two are joined, and four read as the first "and 3 more". No titles at
// all gives nothing, so callers can leave out the space before the names.
std::optional<std::string> subject_names(Connection& connection, const Command& command, TitleCache& cache) {
  const auto titles = cached_titles(connection, command, cache);
  if (titles.empty()) return std::nullopt;
  if (titles.size() == 1) return quoted(titles[0]);
  // "Over" reads correctly only if touched_candidates lists the preferred candidate first.
  if (titles.size() == 2) return quoted(titles[0]) + (is_choice(command) ? " over " : " and ") + quoted(titles[1]);
  return quoted(titles[0]) + " and " + std::to_string(titles.size() - 1) + " more";
}

// An unreadable command gives nothing, while missing candidates only shorten the label to the
// step's own words.
std::optional<std::string> describe_log_entry(Connection& connection, std::string_view command_json) {
  auto read = records::read_command_json(command_json);
  if (!read) return std::nullopt;
  std::string label = step_summary(*read);
  if (auto names = subject_names(connection, *read)) label += " " + *names;
  return label;
}

// The label normally describes the inverse command. When the original command is also passed, can
// be read and is credited to someone, its words are used instead, because the inverse does not
// carry that name.
std::optional<std::string> describe_undo(Connection& connection, std::string_view inverse_json,
                                         std::optional<std::string_view> command_json) {
  auto inverse = records::read_command_json(inverse_json);
  if (!inverse) return std::nullopt;
  if (command_json) {
    auto command = records::read_command_json(*command_json);
    if (command) {
      if (const auto judge = judged_for(*command)) {
        const auto names = subject_names(connection, *command);
        const std::string about = names ? " " + *names : "";
        const bool answer = std::holds_alternative<C::RecordPreference>(command->op);
        // Only an answer undone by retiring its event takes this form, for example "Withdraw Judge
        // A's answer: Chose" followed by the names. Any other inverse of an answer goes on to the
        // general label.
        if (answer && std::holds_alternative<C::RetireEvent>(inverse->op)) {
          return "Withdraw " + step_summary(*command) + about;
        }
        if (std::holds_alternative<C::Annotate>(command->op)) return "Remove " + *judge + "'s note" + about;
      }
    }
  }
  // Reached when there is no original command, when it cannot be read or has no credited name, and
  // when neither special form above applies.
  std::string label = step_summary(*inverse);
  if (auto names = subject_names(connection, *inverse)) label += " " + *names;
  return label;
}

// One title cache serves all rows, so a candidate that appears in many steps is loaded once.
StoreResult<std::vector<HistoryEntry>> decision_history(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto rows, store::load_command_history(connection, decision_id));
  std::vector<HistoryEntry> entries;
  TitleCache titles;
  for (auto& row : rows) {
    auto read = records::read_command_json(row.command_json);
    // A row that cannot be parsed is dropped without failing the whole history, so seq values in
    // the result can have gaps.
    if (!read) continue;
    entries.push_back(HistoryEntry{row.seq, step_summary(*read), cached_titles(connection, *read, titles),
                                   row.executed_at, is_choice(*read), std::move(row.state)});
  }
  // Turns the order of the loaded rows around, so the last row comes first.
  std::reverse(entries.begin(), entries.end());
  return entries;
}

// Members are written in a fixed order for every entry. An entry without subjects still gets an
// empty array, so readers need not test for the key.
std::string write_history_json(const std::vector<HistoryEntry>& entries) {
  json::Writer w;
  w.begin_array();
  for (const auto& entry : entries) {
    w.begin_object();
    w.key("seq");
    w.signed_integer(entry.seq);
    w.member("summary", entry.summary);
    w.key("subjects");
    w.begin_array();
    for (const auto& subject : entry.subjects) w.string(subject);
    w.end_array();
    w.key("at");
    w.signed_integer(entry.at);
    w.key("ordered");
    w.boolean(entry.ordered);
    w.member("state", entry.state);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string write_history_state_json(const HistoryState& state) {
  json::Writer w;
  w.begin_object();
  // Walks over pointers so the optional labels are not copied. The first star reaches the
  // optional, the second its text. Both keys are written either way, with null where there is no
  // label.
  for (const auto& [name, label] : {std::pair{"undo", &state.undo}, std::pair{"redo", &state.redo}}) {
    w.key(name);
    if (*label) {
      w.string(**label);
    } else {
      w.null();
    }
  }
  w.end_object();
  return w.take();
}

}  // namespace kestrabel::oplog
