/*
 * Checks the rules for material a joiner receives: its media type, whether it counts as something
 * that runs, how it is described to the view, and how long its bytes and seat keys are kept.
 * Received bytes are stamped with a rising counter on each insert, and eviction uses those stamps
 * to drop the oldest first while sparing the current pair. The view combines the host's holdings
 * with the bytes in memory and the files already held locally. Nothing here needs a host or a
 * network; the state is built by hand.
 */
#include "kestrabel/core/joining/material.hpp"

#include <gtest/gtest.h>

#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/core/joining/session.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"

namespace kestrabel::core::joining {
namespace {

using network::Sense;

TEST(MediaType, ByExtensionInAnyCaseElseBySense) {
  const struct {
    const char* called;
    Sense sense;
    const char* type;
  } cases[] = {
      {"photo.JPG", Sense::Image, "image/jpeg"}, {"scan.", Sense::Image, "image/*"},
      {"track", Sense::Audio, "audio/*"},         {"clip.MOV", Sense::Video, "video/quicktime"},
      {"notes.md", Sense::Text, "text/plain"},    {"plan.pdf", Sense::Figures, "application/pdf"},
      {"table.csv", Sense::Figures, "application/octet-stream"},
      {"a.b.webp", Sense::Image, "image/webp"},   {"song.m4a", Sense::Audio, "audio/mp4"},
      {"film", Sense::Video, "video/*"},          {"words", Sense::Text, "text/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_type(c.called, c.sense), c.type) << c.called;
}

TEST(MaterialRuns, PagesAreShownAsTextButNotOpenedAsFiles) {
  EXPECT_FALSE(material_runs("page.html", Sense::Text));
  EXPECT_FALSE(material_runs("drawing.SVG", Sense::Image));
  // The same page counts as running under Sense::Files, where it would be opened as a file, and
  // not under Sense::Text. An .exe counts even when it is announced as an image.
  EXPECT_EQ(material_runs("page.html", Sense::Files), ingest::runs_programs("page.html"));
  EXPECT_TRUE(material_runs("page.html", Sense::Files));
  EXPECT_TRUE(material_runs("setup.exe", Sense::Image));
  EXPECT_FALSE(material_runs("photo.jpg", Sense::Files));
  EXPECT_FALSE(material_runs("README", Sense::Files));
}

TEST(ReceivedBytes, InsertingKeepsTheFirstBytesAndStampsTheUse) {
  ReceivedBytes received;
  insert_received(received, "a", {1, 2, 3});
  // The key is already held, so the single byte 9 is discarded and the total stays 3. The stamp
  // and the counter still move to 2, which makes the entry recent again.
  insert_received(received, "a", {9});
  EXPECT_EQ(received.held["a"].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(received.held["a"].last_use, 2u);
  EXPECT_EQ(received.total_bytes, 3u);
  EXPECT_EQ(received.use_counter, 2u);
}

TEST(ReceivedBytes, TheBoundRemovesTheOldestUnprotectedEntriesFirst) {
  const std::uint64_t mb = 1'000'000;
  {
    // 600,000,000 bytes, of which 100,000,000 belong to the current pair.
    ReceivedBytes received;
    const std::pair<const char*, std::uint64_t> entries[] = {
        {"old-1", 50}, {"pair-1", 60}, {"old-2", 40}, {"old-3", 200}, {"pair-2", 40}, {"old-4", 210},
    };
    // Insertion order sets the age, so "old-1" is stamped 1 and "old-4" 6. Inserting does not
    // evict by itself: the total reaches 600,000,000 before evict_received_bytes is called.
    for (const auto& [key, size] : entries) insert_received(received, key, std::vector<std::uint8_t>(size * mb));
    ASSERT_EQ(received.total_bytes, 600 * mb);
    evict_received_bytes(received, {"pair-1", "pair-2"});
    // old-1 and old-2, the oldest, go: 510,000,000 is within the bound.
    std::vector<std::string> left;
    for (const auto& [key, entry] : received.held) left.push_back(key);
    // Removing old-1 leaves 550,000,000, still too much, and removing old-2 leaves 510,000,000,
    // where it stops. pair-1 is older than old-2 but protected, so it is passed over. The list is
    // in key order, not in order of age.
    EXPECT_EQ(left, (std::vector<std::string>{"old-3", "old-4", "pair-1", "pair-2"}));
    EXPECT_EQ(received.total_bytes, 510 * mb);
  }
  {
    // Only the current pair's entries left: they stay, however large.
    ReceivedBytes received;
    insert_received(received, "old", std::vector<std::uint8_t>(40 * mb));
    insert_received(received, "pair", std::vector<std::uint8_t>(560 * mb));
    evict_received_bytes(received, {"pair"});
    EXPECT_EQ(received.held.size(), 1u);
    // 560,000,000 is more than the 550,000,000 that was too much above, yet eviction ends without
    // an error because everything left is protected.
    EXPECT_EQ(received.total_bytes, 560 * mb);
  }
}

TEST(MaterialView, DescribesEachHoldingInOrder) {
  ReceivedBytes received;
  insert_received(received, "h-photo", {0xff, 0xd8});
  PlainGathered gathered;
  // The path need not exist: describing the holding does not read the local file.
  gathered.hold_file("h-held", "/somewhere/report.pdf");
  const std::vector<network::Holding> holdings = {
      {"h-photo", 2, "photo.JPG", Sense::Image},
      {"h-track", 5, "track", Sense::Audio},
      {"h-held", 9, "report.pdf", Sense::Files},
      {"h-page", 4, "page.html", Sense::Files},
  };
  const auto known = collect_known_hashes(holdings, received);
  // Counts the bytes in memory alone. h-held is missing here and still shows as already held
  // below, because the view also asks gathered.
  EXPECT_EQ(known, std::set<std::string>{"h-photo"});
  const auto view = material_view(holdings, received, known, &gathered);
  ASSERT_EQ(view.size(), 4u);
  // Bytes ff d8 split into the six-bit groups 63, 61 and 32, which base64 writes as "/9g" plus one
  // '='. The type comes from the upper-case .JPG.
  EXPECT_EQ(view[0].source, "data:image/jpeg;base64,/9g=");
  EXPECT_TRUE(view[0].already_held);
  EXPECT_FALSE(view[0].on_open);
  EXPECT_EQ(view[1].source, std::nullopt);
  // Neither in memory nor on disk: no source, and still to be fetched.
  EXPECT_FALSE(view[1].already_held);
  EXPECT_EQ(view[2].source, std::nullopt);
  EXPECT_TRUE(view[2].already_held);
  EXPECT_TRUE(view[2].on_open);
  EXPECT_FALSE(view[2].runs);
  EXPECT_TRUE(view[3].runs);
  json::Writer w;
  write_material(w, view[0]);
  // Compared as whole text, so the order of the fields and their spelling are fixed as well as
  // their values.
  EXPECT_EQ(w.text(),
            R"({"called":"photo.JPG","key":"h-photo","sense":"IMAGE","size":2,"source":"data:image/jpeg;base64,/9g=",)"
            R"("already_held":true,"on_open":false,"runs":false})");
}

TEST(SeatKeys, SixteenAtMostOneAnAddressTheOldestGoingFirst) {
  JoinedState state;
  // Keys that differ in their first byte, enough to tell which one an address got back.
  auto key = [](std::uint8_t b) {
    network::Secret32 k;
    k.mutable_bytes()[0] = b;
    return k;
  };
  for (std::uint8_t i = 0; i < 16; ++i) ASSERT_TRUE(keep_seat_key(state, "http://h" + std::to_string(i), key(i)).ok());
  // Admitted again by the first host: its entry moves to the end.
  ASSERT_TRUE(keep_seat_key(state, "http://h0", key(100)).ok());
  ASSERT_TRUE(keep_seat_key(state, "http://h16", key(16)).ok());
  // h16 would have been the seventeenth, so h1 had to go. Had h0 kept its first place, h0 would
  // have been dropped instead.
  EXPECT_EQ(*find_seat_key(state, "http://h1"), std::nullopt);
  EXPECT_EQ(*find_seat_key(state, "http://h0"), key(100));
  EXPECT_EQ(*find_seat_key(state, "http://h16"), key(16));
  EXPECT_EQ(*find_seat_key(state, "http://h2"), key(2));
  auto held = state.seat_keys.lock();
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)->size(), 16u);
}

TEST(EndJoinedSession, LeavingWithNothingJoinedStillRaisesTheGeneration) {
  JoinedState state;
  // A null gathered is accepted. The generation goes from 0 to 1 even with no session to end, so
  // work that noted the earlier number can tell that things changed.
  ASSERT_TRUE(end_joined_session(state, nullptr).ok());
  EXPECT_EQ(state.session_generation.load(), 1u);
  EXPECT_EQ(current_session(state).error(), "not joined to a decision");
}

}  // namespace
}  // namespace kestrabel::core::joining
