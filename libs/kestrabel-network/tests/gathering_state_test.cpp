/*
 * Checks how listings and surveys from several machines are combined: which sizes are worth
 * hashing, when a machine may be told them, and what the resulting view counts. Each test builds a
 * `GatheringState`, feeds it through the `record_` and `expect_` functions and reads the outcome.
 * The state accumulates, so the order of calls within a test is part of what is tested.
 */
#include "kestrabel/network/gathering/gathering_state.hpp"

#include <gtest/gtest.h>

namespace kestrabel::network::gathering {
namespace {

// Entries get the paths `root/f0`, `root/f1` and so on, with no hash; tests that need hashes fill
// them in afterwards.
Manifest listing(const std::string& id, const std::string& root, std::vector<std::uint64_t> sizes,
                 const std::string& name = "Studio") {
  Manifest m{Instance{name, id}, root, {}};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    m.entries.push_back(Entry{root + "/f" + std::to_string(i), sizes[i], EntryKind::Other, std::nullopt});
  }
  return m;
}

TEST(GatheringState, SizesToHashFollowBothRules) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    SizeSet expected;
  };
  // A size is chosen if another file has the same non-zero size, or if a neighbour in size is
  // close and both are at least 4,194,304 bytes. Close means that the smaller is at least 7/8 of
  // the larger: 7/8 of 9,142,857 is just under 8,000,000, and 7/8 of 9,142,858 just over.
  // 10,000,000 is too far from 12,300,000, but 11,000,000 is close to both, so all three are
  // chosen.
  const std::vector<Case> cases = {
      {{100, 100, 7}, {100}},
      {{0, 0}, {}},
      {{8'000'000, 9'142'857}, {8'000'000, 9'142'857}},
      {{8'000'000, 9'142'858}, {}},
      {{10'000'000, 11'000'000, 12'300'000}, {10'000'000, 11'000'000, 12'300'000}},
      {{4'194'303, 4'194'304}, {}},
      {{4'194'304, 4'194'305}, {4'194'304, 4'194'305}},
  };
  for (const auto& c : cases) {
    GatheringState g;
    record_listing(g, listing("m1", "/r", c.sizes));
    EXPECT_EQ(sizes_to_hash(g), c.expected) << c.sizes.size() << " sizes from " << c.sizes.front();
  }
  // Nothing expected and nothing listed: empty, not absent.
  GatheringState empty;
  ASSERT_TRUE(sizes_to_hash(empty).has_value());
  EXPECT_TRUE(sizes_to_hash(empty)->empty());
  // A second listing of the folder replaces the first.
  GatheringState g;
  record_listing(g, listing("m1", "/r", {100, 100}));
  // The trailing slash does not make another folder. Were the two kept apart, the pair of 100s
  // would still count.
  record_listing(g, listing("m1", "/r/", {5}));
  EXPECT_EQ(sizes_to_hash(g), SizeSet{});
}

// While anyone is awaited, `sizes_for_machine` gives nothing and leaves `asked` untouched. A
// promise knows only a name, so it stands under the made-up id `promised:Sam` until a listing from
// a machine of that name settles it.
TEST(GatheringState, APromiseWaitsUntilThatNameTurnsUp) {
  GatheringState g;
  expect_promise(g, "Sam");
  record_listing(g, listing("m1", "/r", {100, 100}, "Studio"));
  EXPECT_FALSE(sizes_for_machine(g, "m1"));
  EXPECT_FALSE(g.asked.contains("m1"));
  ASSERT_EQ(awaiting_machines(g).size(), 1u);
  EXPECT_EQ(awaiting_machines(g)[0], (Instance{"Sam", "promised:Sam"}));

  record_listing(g, listing("sam-1", "/home", {7}, "Sam"));
  EXPECT_EQ(sizes_for_machine(g, "m1"), SizeSet{100});
  EXPECT_EQ(g.asked.at("m1"), SizeSet{100});
  // A second Sam is expected under its own id.
  expect_instance(g, Instance{"Sam", "sam-2"});
  EXPECT_EQ(awaiting_machines(g), std::vector<Instance>{(Instance{"Sam", "sam-2"})});
  // Stopping an id that nobody awaits changes nothing.
  stop_awaiting_machine(g, "nobody");
  stop_awaiting_machine(g, "sam-2");
  EXPECT_TRUE(awaiting_machines(g).empty());
}

TEST(GatheringState, SurveysUniteByHash) {
  GatheringState g;
  Manifest a = listing("m1", "/r", {10, 10, 3});
  a.entries[0].hash = "aa";
  a.entries[1].hash = "aa";
  const Collapsed one = record_survey(g, a);
  // Three files, of which two share a hash: one duplicate, saving its 10 bytes. The file without a
  // hash counts as distinct.
  EXPECT_EQ(one, (Collapsed{1, 3, 2, 1, 10}));
  EXPECT_TRUE(awaiting_machines(g).empty());  // the survey made its listing

  Manifest b = listing("m2", "C:\\data", {10, 1'000'000'000, 1'000'000'000}, "Laptop");
  b.entries[0].hash = "aa";
  b.entries[1].hash = "bb";
  b.entries[2].hash = "bb";
  // `aa` now has two copies too many and `bb` one, which makes 3 duplicates and 2 × 10 +
  // 1,000,000,000 bytes saved.
  EXPECT_EQ(record_survey(g, b), (Collapsed{2, 6, 3, 3, 1'000'000'020}));
  const CorpusView v = build_corpus_view(g, true);
  ASSERT_EQ(v.blobs.size(), 2u);
  EXPECT_EQ(v.blobs[0].hash, "aa");  // three sightings before two
  EXPECT_EQ(v.blobs[0].seen.size(), 3u);
  ASSERT_EQ(v.contributions.size(), 2u);
  EXPECT_EQ(v.contributions[1].machine.name, "Laptop");
  EXPECT_EQ(v.contributions[1].bytes, 2'000'000'010u);
  EXPECT_EQ(v.contributions[1].hashed, 3u);
  // Neither was asked for the sizes now to hash: both are behind.
  EXPECT_TRUE(v.contributions[0].behind);
  EXPECT_EQ(v.unshared.size(), 1u);
  EXPECT_TRUE(v.elsewhere);
}

// A path that is not UTF-8 is shown with U+FFFD in place of the bad byte. The view is for display,
// so it is still written, whereas an ask holding such a path is refused.
TEST(GatheringState, WritesTheViewAsThePanelReadsIt) {
  GatheringState g;
  EXPECT_EQ(write_corpus_view(build_corpus_view(g, false)),
            R"({"collapsed":{"machines":0,"files":0,"distinct":0,"duplicates":0,"bytes_saved":0},)"
            R"("contributions":[],"awaiting":[],"blobs":[],"unshared":[],"elsewhere":false})");
  Manifest m = listing("m1", "/r\xff", {4});
  m.entries[0].path = "/r\xff/x";
  record_survey(g, m);
  const std::string text = write_corpus_view(build_corpus_view(g, false));
  EXPECT_NE(text.find(R"("roots":["/r�"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("path":"/r�/x")"), std::string::npos) << text;
}

TEST(GatheringState, FoldersCompareAsPaths) {
  EXPECT_TRUE(same_folder("C:\\a\\b", "C:/a/b/"));
  EXPECT_TRUE(same_folder("/a//b", "/a/b"));
  EXPECT_FALSE(same_folder("/a", "a"));
  EXPECT_FALSE(same_folder("/a/B", "/a/b"));
  FolderOrder less;
  EXPECT_TRUE(less({"m", "/a"}, {"m", "/a/b"}));
  // Plain byte order would put `/a-` first, since `-` sorts before `/`. Comparing part by part
  // sets `a` against `a-`, and the shorter comes first.
  EXPECT_TRUE(less({"m", "/a/b"}, {"m", "/a-"}));  // a folder's subfolders before a later sibling
}

}  // namespace
}  // namespace kestrabel::network::gathering
