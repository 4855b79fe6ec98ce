/*
 * Exercises the rule that combines answers from different kinds of evidence, and the layered view
 * that reports where they agree or clash. Candidates and answers are recorded straight into the
 * operation log under the workspace lock, while rules are stated and views read through the
 * command handlers. Each answer carries a slice naming what its judge looked at; answers with the
 * same senses form a layer, and the layers are compared pair by pair. Several tests match exact
 * JSON text, so member order and wording count as part of the contract.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "kestrabel/core/composition/commands.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/records/command.hpp"

namespace kestrabel::core::composition {
namespace {

using records::Command;

class CompositionCommands : public testing::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();  // the decision commands' table holds both commands
    id_ = decision();
  }

  // The lock lasts until this helper returns, so nothing in here may call a handler that takes it
  // again. A failed ASSERT leaves the helper but does not stop the test that called it.
  void record(Command command) {
    auto held = workspace_->lock();
    ASSERT_TRUE(held.ok());
    auto done = oplog::record_command(held.value().store(), id_, std::move(command));
    ASSERT_TRUE(done.ok()) << done.error().display();
  }
  void add(const std::string& candidate) { record(Command{Command::AddCandidate{candidate, candidate}}); }
  // One answer preferring `winner` (or a tie when empty), by `judge` working
  // from `slice`; no attribution at all when `judge` is none.
  void answer(const std::string& event, const std::string& left, const std::string& right, const std::string& winner,
              std::optional<std::string> judge, std::vector<std::string> slice = {}) {
    // Stays empty when no judge is given, which is how the owner's own answer is recorded. The
    // judge's version is fixed at 1 here.
    std::optional<records::Attribution> by;
    if (judge) by = records::Attribution{*judge, 1, std::move(slice)};
    record(Command{Command::RecordPreference{
        event, left, right, winner.empty() ? kernel::Outcome::tie() : kernel::Outcome::preferred(winner),
        kernel::JudgementSource::User, false, std::move(by)}});
  }

  // The policy is pasted in unquoted, so a test can send an object, an array or null in its place.
  std::string args(std::string_view policy) const {
    return R"({"decision":")" + id_ + R"(","policy":)" + std::string(policy) + "}";
  }
  std::string view_args() const { return R"({"decision":")" + id_ + R"("})"; }
  std::string view_text() {
    Answer a = call("layered_view", view_args());
    // EXPECT is used because ASSERT returns without a value and cannot compile in a function that
    // returns a string. On failure the error text is returned and the caller's comparison fails as
    // well.
    EXPECT_TRUE(a.ok) << a.text;
    return a.text;
  }
  std::string stored() {
    // A SQL NULL is reported as the word NULL, which keeps an unstated rule apart from any stored
    // JSON text.
    if (count("SELECT composition IS NULL FROM decisions WHERE id = '" + id_ + "'") == 1) return "NULL";
    return text("SELECT composition FROM decisions WHERE id = '" + id_ + "'");
  }
  std::int64_t steps() { return count("SELECT COUNT(*) FROM command_log WHERE decision_id = '" + id_ + "'"); }

  // Returns the text after the first `from` up to the next `to`, with both markers left out. For
  // "[a][b]" with "[" and "]" it gives "a". A missing marker gives an empty string, the same
  // result as an empty span.
  static std::string between(const std::string& text, std::string_view from, std::string_view to) {
    auto start = text.find(from);
    if (start == std::string::npos) return {};
    start += from.size();
    auto end = text.find(to, start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
  }

  std::string id_;
};

TEST_F(CompositionCommands, NothingJudged) {
  // With no rule stored the view still names one: unanimous is the default, and stated tells
  // whether it was chosen.
  EXPECT_EQ(view_text(),
            R"({"policy":{"policy":"unanimous"},"stated":false,"layers":[],"disagreements":[],"dominated":[],)"
            R"("compared":0,"cancelled":0,"unplaceable":0})");
}

TEST_F(CompositionCommands, StatingARuleAndUndoingIt) {
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with the expected prefix. The layers that follow are not compared.
  Answer weighted = call("set_composition", args(R"({"policy":"weighted","weights":[["TEXT",2],["IMAGE",1]]})"));
  ASSERT_TRUE(weighted.ok) << weighted.text;
  EXPECT_EQ(
      weighted.text.rfind(R"({"policy":{"policy":"weighted","weights":[["TEXT",2],["IMAGE",1]]},"stated":true,)", 0),
      0u)
      << weighted.text;
  EXPECT_EQ(stored(), R"({"policy":"weighted","weights":[["TEXT",2],["IMAGE",1]]})");

  Answer in_order = call("set_composition", args(R"({"policy":"in_order","order":["IMAGE"]})"));
  ASSERT_TRUE(in_order.ok) << in_order.text;
  EXPECT_EQ(in_order.text.rfind(R"({"policy":{"policy":"in_order","order":["IMAGE"]},"stated":true)", 0), 0u)
      << in_order.text;
  // The stored form sorts its member names, so order comes before policy, while the answer writes
  // policy first. The weighted rule looks alike in both because its names are already in that
  // order.
  EXPECT_EQ(stored(), R"({"order":["IMAGE"],"policy":"in_order"})");
  EXPECT_EQ(view_text(), in_order.text);

  // Stating the default clears the column instead of storing it, so stated turns false again. It
  // still counts as a step that can be undone.
  Answer unanimous = call("set_composition", args(R"({"policy":"unanimous"})"));
  ASSERT_TRUE(unanimous.ok) << unanimous.text;
  EXPECT_EQ(unanimous.text.rfind(R"({"policy":{"policy":"unanimous"},"stated":false,)", 0), 0u) << unanimous.text;
  EXPECT_EQ(stored(), "NULL");

  // Three rules were stated, so three undos walk back through in_order and weighted to NULL. The
  // single redo then restores the oldest of them, weighted.
  ok("undo_last", view_args());
  EXPECT_EQ(stored(), R"({"order":["IMAGE"],"policy":"in_order"})");
  EXPECT_EQ(view_text(), in_order.text);
  ok("undo_last", view_args());
  EXPECT_EQ(stored(), R"({"policy":"weighted","weights":[["TEXT",2],["IMAGE",1]]})");
  ok("undo_last", view_args());
  EXPECT_EQ(stored(), "NULL");
  ok("redo_last", view_args());
  EXPECT_EQ(stored(), R"({"policy":"weighted","weights":[["TEXT",2],["IMAGE",1]]})");
}

TEST_F(CompositionCommands, RefusalsLeaveTheStoreUnchanged) {
  // Starts from a stored rule other than the default, so a refusal that wrongly cleared the column
  // would show up as a change from `before`.
  ASSERT_TRUE(call("set_composition", args(R"({"policy":"majority"})")).ok);
  const std::string before = stored();
  const std::int64_t logged = steps();
  const std::string prefix = "invalid args `policy` for command `set_composition`: ";
  // Each row pairs a raw policy with the reason for its refusal. Weights must fit an unsigned
  // 32-bit integer: 4294967296 is one more than the largest, 4294967295. Policy names and senses
  // match by exact case, so both Weighted and text are turned down.
  const struct {
    const char* policy;
    std::string refusal;
  } cases[] = {
      {R"({"policy":"Weighted"})",
       "unknown variant `Weighted`, expected one of `unanimous`, `majority`, `weighted`, `in_order`, `veto`"},
      {R"({"policy":"weighted","weights":[["TEXT",-1]]})", "invalid value: integer `-1`, expected u32"},
      {R"({"policy":"weighted","weights":[["TEXT",4294967296]]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"policy":"weighted","weights":[["TEXT",2.5]]})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"policy":"weighted","weights":[["TEXT",1,2]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"policy":"in_order","order":["text"]})", "data did not match any variant of untagged enum Slice"},
      {"[]", "missing field `policy`"},
      {"null", "invalid type: null, expected internally tagged enum Policy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(err("set_composition", args(c.policy)), prefix + c.refusal);
    // Checked after every case, so a refusal that stored or logged something is pinned to the
    // policy that caused it.
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(steps(), logged);
  }
  // Leaving the argument out altogether gets its own message behind the same prefix, unlike an
  // explicit null.
  EXPECT_EQ(err("set_composition", view_args()),
            prefix + "command set_composition missing required key policy");
}

TEST_F(CompositionCommands, UnknownDecision) {
  const std::int64_t logged = count("SELECT COUNT(*) FROM command_log");
  // Reading and stating both refuse an unknown decision with the same words, and the valid policy
  // in the second call shows that the decision is what is refused.
  EXPECT_EQ(err("layered_view", R"({"decision":"dec-none"})"), "decision dec-none not found");
  EXPECT_EQ(err("set_composition", R"({"decision":"dec-none","policy":{"policy":"majority"}})"),
            "decision dec-none not found");
  EXPECT_EQ(count("SELECT COUNT(*) FROM command_log"), logged);
}

TEST_F(CompositionCommands, StoredRuleThatDoesNotRead) {
  // Written past the commands, because set_composition would refuse this name. A rule that cannot
  // be read must not block the view, which falls back to unanimous and reports it as not stated.
  exec("UPDATE decisions SET composition = '{\"policy\":\"bogus\"}' WHERE id = '" + id_ + "'");
  EXPECT_EQ(view_text().rfind(R"({"policy":{"policy":"unanimous"},"stated":false,)", 0), 0u);
  // Spaces around the stored JSON do no harm: the rule is read and counts as stated.
  exec("UPDATE decisions SET composition = ' {\"policy\":\"majority\"} ' WHERE id = '" + id_ + "'");
  EXPECT_EQ(view_text().rfind(R"({"policy":{"policy":"majority"},"stated":true,)", 0), 0u);
}

TEST_F(CompositionCommands, SplitOfTwoJudges) {
  add("cand-a");
  add("cand-b");
  // The second answer names the pair the other way round. The view folds both onto cand-a as left
  // and cand-b as right, so preferring cand-b becomes RIGHT for the text layer.
  answer("ev-1", "cand-a", "cand-b", "cand-a", "j1", {"image"});
  answer("ev-2", "cand-b", "cand-a", "cand-b", "j2", {"text"});
  // Compared as raw text, so this string fixes the order in which the view writes its members.
  // Each layer has one answer, hence the counts 1 to 0 and 0 to 1.
  const std::string split =
      R"({"left":"cand-a","right":"cand-b","said":[{"layer":"image","verdict":"LEFT","for_left":1,"for_right":0,)"
      R"("level":0,"declined":0,"inferred":false},{"layer":"text","verdict":"RIGHT","for_left":0,"for_right":1,)"
      R"("level":0,"declined":0,"inferred":false}],"dominance":"TRADE_OFF","composed":{"composed":"disagreed",)"
      R"("because":"image says the first, text says the second","said":[{"judge":"j1","slice":["IMAGE"],)"
      R"("verdict":"LEFT"},{"judge":"j2","slice":["TEXT"],"verdict":"RIGHT"}]}})";
  std::string view = view_text();
  EXPECT_EQ(between(view, R"("disagreements":[)", R"(],"dominated")"), split);
  // The marker is the first closing brace after dominated, which here is the end of the view, so
  // the span covers the remaining counts as well.
  EXPECT_EQ(between(view, R"("dominated":)", "}"), R"([],"compared":1,"cancelled":0,"unplaceable":0)");

  // A slice that names no sense: its own layer, ranked and listed, in no
  // split, its answer counted as unplaceable.
  answer("ev-3", "cand-a", "cand-b", "cand-b", "j3", {"Image"});
  view = view_text();
  EXPECT_EQ(between(view, R"("disagreements":[)", R"(],"dominated")"), split);
  EXPECT_EQ(between(view, R"("dominated":)", "}"), R"([],"compared":1,"cancelled":0,"unplaceable":1)");
  auto parsed = json::parse(view);
  ASSERT_TRUE(parsed.ok());
  const auto& layers = parsed.value().find("layers")->as_array();
  // The odd slice is kept under its own spelling beside image and text. Upper case sorts before
  // lower case in byte order, so it comes first.
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].find("layer")->as_string(), "Image");
  EXPECT_TRUE(layers[0].find("senses")->as_array().empty());
  EXPECT_EQ(layers[0].find("answers")->as_unsigned(), 1u);
  EXPECT_FALSE(layers[0].find("addressable")->as_bool());
  // find returns a null pointer for an absent member, so this checks that a ranking was written
  // even for a layer without senses.
  EXPECT_NE(layers[0].find("ranking"), nullptr);

  // The same split under each rule.
  const struct {
    // Only the rule changes between cases, never the answers. With weights 3 and 1 text wins, so
    // RIGHT. A weight for audio alone leaves neither side with a say. In order, image decides
    // first, so LEFT. Under the veto, text overrules image. A majority of one against one remains
    // a disagreement.
    const char* policy;
    const char* composed;
  } rules[] = {
      {R"({"policy":"weighted","weights":[["TEXT",3],["IMAGE",1]]})",
       R"({"composed":"settled","verdict":"RIGHT","because":"weighted 3 against 1"})"},
      {R"({"policy":"weighted","weights":[["AUDIO",3]]})", R"({"composed":"silent"})"},
      {R"({"policy":"in_order","order":["IMAGE","TEXT"]})",
       R"({"composed":"settled","verdict":"LEFT","because":"decided on image"})"},
      {R"({"policy":"veto","sense":"TEXT","then":{"policy":"unanimous"}})",
       R"({"composed":"settled","verdict":"RIGHT","because":"text ruled out the candidate the other evidence preferred"})"},
      {R"({"policy":"majority"})",
       R"({"composed":"disagreed","because":"the slices split 1 against 1","said":[{"judge":"j1","slice":["IMAGE"],)"
       R"("verdict":"LEFT"},{"judge":"j2","slice":["TEXT"],"verdict":"RIGHT"}]})"},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(r.policy);
    Answer stated = call("set_composition", args(r.policy));
    ASSERT_TRUE(stated.ok) << stated.text;
    // composed is the last member of the split, so the end marker includes the brace closing the
    // split and the bracket closing the list. It also relies on there being exactly one split.
    EXPECT_EQ(between(stated.text, R"("dominance":"TRADE_OFF","composed":)", R"(}],"dominated")"), r.composed);
  }
}

TEST_F(CompositionCommands, PoisonedLock) {
  try {
    // The lock is still held when the exception is thrown, so its destructor runs during unwinding
    // and marks the workspace as poisoned. Catching the exception does not undo that.
    auto held = workspace_->lock();
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
  }
  // Reads are refused as well as writes, since both need the lock.
  EXPECT_EQ(err("layered_view", view_args()), "poisoned lock: another task failed inside");
  EXPECT_EQ(err("set_composition", args(R"({"policy":"majority"})")), "poisoned lock: another task failed inside");
}

TEST_F(CompositionCommands, LayersAndPairs) {
  // Ids are handed out in alphabetical order, which matches the left and right sides in the view's
  // pairs.
  for (const char* c : {"a", "b", "c", "d"}) add(c);
  // The owner's own answers: the layer "everything".
  answer("ev-1", "a", "d", "a", std::nullopt);
  // image+text, whatever the order and repeats of the slice; j5 changes
  // its mind, the later answer wins.
  answer("ev-2", "a", "b", "b", "j5", {"text", "image", "text"});
  // The pair and the slice are both turned round, yet this lands in the same layer and on the same
  // pair as ev-2. It replaces j5's earlier choice of b, so image+text ends at LEFT for (a,b).
  answer("ev-3", "b", "a", "a", "j5", {"image", "text"});
  // image: a over b over c (a over c inferred).
  answer("ev-4", "a", "b", "a", "j1", {"image"});
  // Together with ev-4 this gives the chain a, b, c. Nobody is asked about a and c directly, which
  // makes that order inferred.
  answer("ev-5", "b", "c", "b", "j1", {"image"});
  // text: one judge each way on (a, b), and b over a's rival c.
  answer("ev-6", "a", "b", "a", "j2", {"text"});
  // j2 and j3 cancel each other on (a,b), leaving text with no verdict for the pair.
  answer("ev-7", "a", "b", "b", "j3", {"text"});
  // audio: b over a; then withdrawn, the layer stays listed.
  answer("ev-8", "a", "b", "b", "j4", {"audio"});
  // This was j4's sole answer so far. Once it is retired, the audio layer counts just the one from
  // j6.
  record(Command{Command::RetireEvent{"ev-8", records::RetireReason::UserWithdrawn}});
  answer("ev-9", "c", "d", "c", "j6", {"audio"});

  auto parsed = json::parse(view_text());
  ASSERT_TRUE(parsed.ok());
  const json::Value& view = parsed.value();
  const auto& layers = view.find("layers")->as_array();
  std::vector<std::string> keys;
  for (const auto& l : layers) keys.push_back(l.find("layer")->as_string());
  // Layers are listed by name in byte order, which the index lookups below depend on.
  EXPECT_EQ(keys, (std::vector<std::string>{"audio", "everything", "image", "image+text", "text"}));

  const json::Value& audio = layers[0];
  EXPECT_EQ(audio.find("answers")->as_unsigned(), 1u);
  EXPECT_EQ(audio.find("judges")->as_unsigned(), 1u);
  const json::Value& everything = layers[1];
  EXPECT_EQ(json::to_json(*everything.find("senses")), "[]");
  // An answer without attribution still counts as a judge, listed under an empty name.
  EXPECT_EQ(json::to_json(*everything.find("judge_names")), R"([""])");
  EXPECT_FALSE(everything.find("addressable")->as_bool());
  const json::Value& both = layers[3];
  // The repeated text in ev-2's slice is dropped and the senses are put in order, so both
  // spellings of the slice share one layer.
  EXPECT_EQ(json::to_json(*both.find("senses")), R"(["IMAGE","TEXT"])");
  // Both of j5's answers are counted although the later one alone decides; the number of judges
  // stays at 1.
  EXPECT_EQ(both.find("answers")->as_unsigned(), 2u);
  EXPECT_EQ(both.find("judges")->as_unsigned(), 1u);
  EXPECT_FALSE(both.find("addressable")->as_bool());
  EXPECT_TRUE(layers[2].find("addressable")->as_bool());
  EXPECT_EQ(json::to_json(*layers[4].find("judge_names")), R"(["j2","j3"])");

  // Pairs: (a,b) image LEFT, image+text LEFT, text cancelled -> a dominates
  // b; (b,c) image LEFT -> c dominated; (c,d) audio LEFT -> d dominated;
  // (a,d) everything LEFT and audio silent -> d dominated.
  EXPECT_EQ(json::to_json(*view.find("dominated")), R"(["b","c","d"])");
  // The cancelled count comes from text on (a,b). The same pair is the one compared, because it
  // has direct answers standing in both image and image+text; the other pairs were answered
  // directly in a single layer.
  EXPECT_EQ(view.find("cancelled")->as_unsigned(), 1u);
  EXPECT_EQ(view.find("compared")->as_unsigned(), 1u);
  EXPECT_TRUE(view.find("disagreements")->as_array().empty());

  // A second audio judge prefers c to a: (a,c) trades off against image's
  // inferred order.
  answer("ev-10", "a", "c", "c", "j4", {"audio"});
  parsed = json::parse(view_text());
  ASSERT_TRUE(parsed.ok());
  const auto& splits = parsed.value().find("disagreements")->as_array();
  ASSERT_EQ(splits.size(), 1u);
  // This value has been parsed and written again, so its members are sorted by name, unlike the
  // raw text compared in the other tests. The image verdict is inferred from a over b and b over
  // c: its answer counts are zero and its judge is empty. Layers that cannot order the pair report
  // SKIP.
  EXPECT_EQ(json::to_json(splits[0]),
            R"({"composed":{"because":"audio says the second, image says the first","composed":"disagreed",)"
            R"("said":[{"judge":"j4","slice":["AUDIO"],"verdict":"RIGHT"},{"judge":"","slice":["IMAGE"],)"
            R"("verdict":"LEFT"}]},"dominance":"TRADE_OFF","left":"a","right":"c","said":[{"declined":0,"for_left":0,)"
            R"("for_right":1,"inferred":false,"layer":"audio","level":0,"verdict":"RIGHT"},{"declined":0,)"
            R"("for_left":0,"for_right":0,"inferred":true,"layer":"everything","level":0,"verdict":"SKIP"},)"
            R"({"declined":0,"for_left":0,"for_right":0,"inferred":true,"layer":"image","level":0,"verdict":"LEFT"},)"
            R"({"declined":0,"for_left":0,"for_right":0,"inferred":true,"layer":"image+text","level":0,)"
            R"("verdict":"SKIP"},{"declined":0,"for_left":0,"for_right":0,"inferred":true,"layer":"text","level":0,)"
            R"("verdict":"SKIP"}]})");
  // b, c and d are still dominated; a pair in dominated may also be split.
  EXPECT_EQ(json::to_json(*parsed.value().find("dominated")), R"(["b","c","d"])");
}

TEST_F(CompositionCommands, OnePairAcrossLayers) {
  // One judge's answer about the pair a and b from a slice with a single sense.
  struct Said {
    const char* judge;
    const char* slice;
    const char* winner;  // "a", "b", "" for a tie, "skip"
  };
  // Covers what one pair can come to. A preference against a tie dominates without a split. Two
  // against one cancels one answer from each side and leaves a ahead. A judge's later answer
  // replaces the earlier one, so nothing is cancelled there. Skips alone do not count as a
  // comparison.
  const struct {
    const char* name;
    std::vector<Said> answers;
    bool withdraw_first;
    const char* dominated;  // "a", "b" or ""
    std::uint64_t compared, cancelled, splits;
  } cases[] = {
      {"opposite layers", {{"j1", "text", "a"}, {"j2", "image", "b"}}, false, "", 1, 0, 1},
      {"a side against a tie", {{"j1", "text", "a"}, {"j2", "image", ""}}, false, "b", 1, 0, 0},
      {"ties only", {{"j1", "text", ""}, {"j2", "image", ""}}, false, "", 1, 0, 0},
      {"one layer split evenly", {{"j1", "text", "a"}, {"j2", "text", "b"}}, false, "", 0, 1, 0},
      {"two against one", {{"j1", "text", "a"}, {"j2", "text", "a"}, {"j3", "text", "b"}}, false, "b", 0, 1, 0},
      {"a judge changing its mind", {{"j1", "text", "a"}, {"j1", "text", "b"}}, false, "a", 0, 0, 0},
      {"skips only", {{"j1", "text", "skip"}, {"j2", "image", "skip"}}, false, "", 0, 0, 0},
      {"withdrawn", {{"j1", "text", "a"}}, true, "", 0, 0, 0},
  };
  int event = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Candidate ids are unique across the workspace: "{n}a" and "{n}b".
    id_ = decision(c.name);
    // The event counter runs on across cases and each case has at least one answer, so the
    // prefixes never repeat: they are 0, 2, 4, 6, 8, 11, 13 and 15.
    const std::string prefix = std::to_string(event);
    const std::string a = prefix + "a", b = prefix + "b";
    add(a);
    add(b);
    std::string first;
    for (const auto& said : c.answers) {
      const std::string ev = "ev-" + std::to_string(++event);
      if (first.empty()) first = ev;
      const std::string winner = said.winner;
      if (winner == "skip") {
        // A skip is recorded directly because answer() reads its winner as either a candidate or,
        // when empty, a tie.
        record(Command{Command::RecordPreference{ev, a, b, kernel::Outcome::skip(), kernel::JudgementSource::User,
                                                 false, records::Attribution{said.judge, 1, {said.slice}}}});
      } else {
        // A tie must stay empty. Adding the prefix to it would name a winner such as "2", which is
        // no candidate.
        answer(ev, a, b, winner.empty() ? winner : prefix + winner, said.judge, {said.slice});
      }
    }
    if (c.withdraw_first) record(Command{Command::RetireEvent{first, records::RetireReason::UserWithdrawn}});
    auto parsed = json::parse(view_text());
    ASSERT_TRUE(parsed.ok());
    const json::Value& view = parsed.value();
    const std::string dominated = c.dominated;
    // The expected letter gets the case's prefix: in the second case b becomes ["2b"].
    EXPECT_EQ(json::to_json(*view.find("dominated")), dominated.empty() ? "[]" : "[\"" + prefix + dominated + "\"]");
    EXPECT_EQ(view.find("compared")->as_unsigned(), c.compared);
    EXPECT_EQ(view.find("cancelled")->as_unsigned(), c.cancelled);
    EXPECT_EQ(view.find("disagreements")->as_array().size(), c.splits);
    if (c.withdraw_first) {
      // The layer is still listed, with nothing in it.
      const json::Value& text = view.find("layers")->as_array().at(0);
      // With its answer withdrawn the layer keeps its name, while its answers, judges and judge
      // names all drop to nothing.
      EXPECT_EQ(text.find("layer")->as_string(), "text");
      EXPECT_EQ(text.find("answers")->as_unsigned(), 0u);
      EXPECT_EQ(text.find("judges")->as_unsigned(), 0u);
      EXPECT_EQ(json::to_json(*text.find("judge_names")), "[]");
    }
  }
}

}  // namespace
}  // namespace kestrabel::core::composition
