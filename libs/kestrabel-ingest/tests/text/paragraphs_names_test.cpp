/*
 * Checks how text is cut into numbered paragraphs, how offsets are matched to the owners of those
 * paragraphs, and which known names a text mentions. Paragraph ids link the first two: splitting
 * assigns them and locating takes them as owner lists. Name results are indexes into the given
 * list, in list order and not in text order.
 */
#include "kestrabel/ingest/text/mentioned_names.hpp"
#include "kestrabel/ingest/text/paragraphs.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace kestrabel::ingest {
namespace {

// The defaulted comparison lets whole vectors be compared, so a wrong id, text or line number
// fails the case.
struct Para {
  std::string id, text;
  std::uint64_t start, end;
  bool operator==(const Para&) const = default;
};

std::vector<Para> split(std::string_view text) {
  std::vector<Para> out;
  for (const auto& p : split_paragraphs(text)) out.push_back({p.id, p.text, p.line_start, p.line_end});
  return out;
}

TEST(SplitParagraphs, Cases) {
  struct Case {
    std::string text;
    std::vector<Para> paragraphs;
  } cases[] = {
      {"Alpha\n\n\nBeta", {{"B001", "Alpha", 1, 1}, {"B002", "Beta", 4, 4}}},
      {"# Title\nbody one\nbody two", {{"B001", "# Title", 1, 1}, {"B002", "body one\nbody two", 2, 3}}},
      {"# Alone\n   \n", {{"B001", "# Alone", 1, 1}}},
      {"#Tag\ntext", {{"B001", "#Tag\ntext", 1, 2}}},
      {"####### seven\ntext", {{"B001", "####### seven\ntext", 1, 2}}},
      {"#\ntext", {{"B001", "#", 1, 1}, {"B002", "text", 2, 2}}},
      {"# One\n## Two\ntext", {{"B001", "# One", 1, 1}, {"B002", "## Two", 2, 2}, {"B003", "text", 3, 3}}},
      {"# H\n \n\tbody", {{"B001", "# H", 1, 1}, {"B002", "body", 3, 3}}},
      {" \n\t ", {}},
      {"a\r\nb\r\n\r\nc", {{"B001", "a\r\nb\r\n\r\nc", 1, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text), c.paragraphs) << c.text;
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "p\n\n";
  // Ids are padded to three digits but grow beyond them instead of wrapping.
  EXPECT_EQ(split_paragraphs(many).back().id, "B1000");
}

TEST(LocateInParagraphs, BoundaryRules) {
  // Lines: 1 "Owned" (0-5), 2 "" (6), 3 "Free" (7-11), 4 "" (12), 5 "Mine" (13-16).
  std::string text = "Owned\n\nFree\n\nMine";
  std::vector<std::vector<std::string>> owners = {{"B001"}, {"B003"}};
  auto answers = locate_in_paragraphs(text, owners, {0, 3, 7, 8, 12, 14});
  // Answers index the owners list, so B003 gives 1. Offset 7, the first character of the unowned
  // paragraph, still belongs to the owner before it, and offset 12 to the one after it; 8 has
  // none.
  std::vector<std::optional<std::size_t>> expected = {0, 0, 0, std::nullopt, 1, 1};
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(locate_in_paragraphs(text, {}, {0}), (std::vector<std::optional<std::size_t>>{std::nullopt}));
}

TEST(MentionedNames, Examples) {
  std::vector<std::string> names = {"Blue Harbour", "Grand Hotel"};
  struct Case {
    std::string text;
    std::vector<std::size_t> found;
  } cases[] = {
      {"We stayed at the Blue Harbour.", {0}},
      {"The Grand Hotel is better than Blue Harbour.", {1}},
      {"The Grand Hotel is better than the Blue Harbour.", {0, 1}},
      {"It was better than ours, Blue Harbour.", {0}},
      {"Blue Harbour and Grand Hotel.", {0, 1}},
      {"Grand Hotel vs. Blue Harbour", {0, 1}},
      {"Grand Hotel vs Blue Harbour", {1}},
      {"Prices rose 3.5 percent than Blue Harbour", {}},
      {"Nothing here.", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mentioned_names(c.text, names), c.found) << c.text;
  // One distinctive word of a name is enough, so "Harbour" also finds the second name.
  EXPECT_EQ(mentioned_names("We loved the Blue Harbour.", {"Blue Harbour", "Harbour View"}),
            (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(mentioned_names("The UK and the BBC", {"UK", "The One"}).empty());
  EXPECT_TRUE(mentioned_names("anything", {}).empty());
}

TEST(MentionedNames, ThreadsDoNotShareTheirTools) {
  const std::vector<std::string> names = {"Blue Harbour", "Grand Hotel"};
  const std::string texts[] = {"We stayed at the Blue Harbour and the Grand Hotel.",
                               "The Grand Hotel is better than Blue Harbour."};
  const std::vector<std::size_t> expected[] = {{0, 1}, {1}};
  // Each thread writes only its own slot, so the counters need no lock.
  std::vector<int> wrong(4, 0);
  {
    // The inner scope joins the threads before the counters are read. The index is captured by
    // value because the loop changes it while threads run.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          if (mentioned_names(texts[t % 2], names) != expected[t % 2]) ++wrong[t];
        }
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(MentionedNames, NumberWordsJoinAcrossAHyphen) {
  // The number is not reported even when it is itself a listed name, and it does not hide a name
  // later in the sentence.
  EXPECT_EQ(mentioned_names("We saw twenty-five of them.", {"twenty-five"}), std::vector<std::size_t>{});
  EXPECT_EQ(mentioned_names("Room twenty-five faces Harbour.", {"Harbour"}), std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace kestrabel::ingest
