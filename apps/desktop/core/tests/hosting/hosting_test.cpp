/*
 * Exercises hosting from the desk side: a decision is offered, judges are seated, `next` hands out
 * leases, and the asks for evidence, content and judgements are made against those leases. Results
 * are checked in the replies, in the desk's own maps and in the workspace store. Answering takes
 * the desk's lock, so tests that look inside do so in short scopes that end before the next ask.
 * The admission tests instead place requests in the hosting state and move the manual clock.
 */
#include <stdio.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <set>
#include <thread>

#include "hosting_fixture.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/ingest/files/chunks.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/provenance.hpp"

namespace kestrabel::core::testing {
namespace {

using network::Ask;
using network::AskIdentity;
using network::Reply;
using records::Sense;

// What a status looks like while no server exists: each key is present, with null, false or an
// empty list.
constexpr std::string_view kNotHosting =
    R"({"code":null,"expires":null,"port":null,"address":null,"advertised":false,"handle":null,"offers":[],"judges":[],"requests":[]})";

// `new_code` does not start a server by itself. Without one it gives the same empty status as
// asking for the status.
TEST_F(HostingTest, BeforeAnyStartStatusAndNewCodeAreEmpty) {
  auto status = hosting::hosting_status(*workspace_);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(hosting::hosting_status_json(*status), kNotHosting);
  auto code = hosting::new_code(*workspace_);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(hosting::hosting_status_json(*code), kNotHosting);
  EXPECT_EQ(hosting::mcp_setup(*workspace_, "dec-x").error(), hosting::kShareFirst);
}

// The second offer joins the running server, so port and code do not change between `a` and `b`.
TEST_F(HostingTest, OffersShareOneServerAndCode) {
  const std::string first = decision_with(2);
  const std::string second = decision_with(3);
  const auto a = start(first);
  ASSERT_TRUE(a.port && a.code);
  const auto b = start(second);
  EXPECT_EQ(b.port, a.port);
  EXPECT_EQ(b.code, a.code);
  ASSERT_EQ(b.offers.size(), 2u);

  auto unknown = hosting::start_hosting(context(), "dec-nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "decision dec-nope not found");
  // A failed start for an unknown decision must not tear down the hosting that is already running.
  ASSERT_NE(workspace_->hosting_record(), nullptr);

  ASSERT_TRUE(hosting::stop_hosting(context(), first).ok());
  auto last = hosting::stop_hosting(context(), second);
  ASSERT_TRUE(last.ok());
  // Stopping the last offer empties the list but leaves the server bound: port and code are still
  // those of the first start, so a later offer can use them again.
  EXPECT_TRUE(last->offers.empty());
  EXPECT_FALSE(last->advertised);
  EXPECT_FALSE(last->handle);
  EXPECT_EQ(last->port, a.port);
  EXPECT_EQ(last->code, a.code);
}

TEST_F(HostingTest, RacingStartsRecordOneServer) {
  const std::string d = decision_with(2);
  std::vector<std::thread> starts;
  // One slot per thread, sized before the threads start. No two threads write the same element,
  // and reading waits until all are joined, so no lock is needed.
  std::vector<std::optional<std::uint16_t>> ports(4);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    starts.emplace_back([&, i] {
      auto s = hosting::start_hosting(context(), d);
      if (s) ports[i] = s->port;
    });
  }
  for (auto& t : starts) t.join();
  for (const auto& p : ports) EXPECT_EQ(p, ports[0]);
  EXPECT_EQ(workspace_->hosting_record()->address.port(), *ports[0]);
  // The recorded state must be the very one of the server the fixture kept, not that of a second
  // server that lost the race.
  EXPECT_EQ(workspace_->hosting_record()->state, server_->state);
}

// A layer's name ignores the order and repetition of the senses: text, image, text becomes
// "image+text". No senses at all is the layer "everything". `sense_names` by contrast keeps the
// list as given, repeats included.
TEST_F(HostingTest, LayersOfSenses) {
  struct Case {
    std::vector<Sense> senses;
    std::string layer;
  } cases[] = {
      {{Sense::Text, Sense::Image, Sense::Text}, "image+text"},
      {{Sense::Files, Sense::Audio}, "audio+files"},
      {{}, "everything"},
  };
  for (const auto& c : cases) EXPECT_EQ(hosting::layer_of_senses(c.senses), c.layer);
  EXPECT_EQ(hosting::sense_names({Sense::Text, Sense::Image, Sense::Text}),
            (std::vector<std::string>{"text", "image", "text"}));
}

TEST_F(HostingTest, LeasesAndStanding) {
  const std::string d = decision_with(4);
  start(d);
  // Asks for room for 20 pairs, more than the desk grants; the seat below shows 16.
  const auto j = judge("j-1", {Sense::Text}, network::JudgeKind::Person, 20);
  // A judge has to be seated before it can draw a pair, even though the identity fits the
  // decision.
  ASSERT_EQ(because(next(d, j)), "join first, and with the senses you mean to use");
  ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(seat(d, j).value));
  {
    std::lock_guard hold(desk().desks_lock);
    EXPECT_EQ(hosting::find_layer_desk(desk().desks, d, "text")->judges.at("j-1").concurrency, 16u);
  }
  auto standing = ask(Ask::Standing{d}, AskIdentity{"j-1", d});
  ASSERT_TRUE(std::holds_alternative<Reply::Standing>(standing.value));
  EXPECT_EQ(std::get<Reply::Standing>(standing.value), (Reply::Standing{0, 0, 0, false}));

  // 12 + 1 + 19 hex digits make 32, a version 4 UUID without dashes; the fixed 4 is its version
  // digit.
  const std::regex lease_id("^L-[0-9a-f]{12}4[0-9a-f]{19}$");
  auto first = next(d, j);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(first.value)) << because(first);
  const auto& lease = std::get<Reply::Comparison>(first.value).lease;
  EXPECT_TRUE(std::regex_match(lease.id, lease_id)) << lease.id;
  EXPECT_EQ(lease.criterion, "Chairs");
  EXPECT_EQ(lease.judged_as, "name of j-1");
  {
    std::lock_guard hold(desk().desks_lock);
    const auto& record = desk().desks.leases.at(lease.id);
    // The desk keeps a second, numbered id beside the random one that the judge sees. This is the
    // first lease, hence L000001.
    EXPECT_TRUE(std::regex_match(record.internal, std::regex("^desk[0-9]+-L000001$"))) << record.internal;
  }
  // Six pairs of four candidates: no pair is leased twice.
  std::set<std::pair<std::string, std::string>> pairs{{lease.left, lease.right}};
  // One pair is already held, so five more draws use up the six. The judge may hold 16, so it is
  // never handed an old pair here.
  for (int i = 0; i < 5; ++i) {
    auto more = next(d, j);
    ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(more.value)) << because(more);
    const auto& l = std::get<Reply::Comparison>(more.value).lease;
    // `minmax` puts the two ids in a fixed order, so a pair counts as the same whichever side each
    // candidate is on. `second` is false for a repeat.
    EXPECT_TRUE(pairs.insert(std::minmax(l.left, l.right)).second);
  }
  // The judge still has free places, but all six pairs are out to it, so the answer is a wait and
  // not a repeat.
  EXPECT_EQ(because(next(d, j)), "wait: nothing informative on this evidence that you are not already holding");

  // With room for 0 pairs this judge holds nothing that could be given again, so it is told to
  // wait as well.
  const auto idle = judge("j-0", {Sense::Text}, network::JudgeKind::Person, 0);
  seat(d, idle);
  EXPECT_EQ(because(next(d, idle)), "wait: nothing informative on this evidence that you are not already holding");
}

// A judge whose hands are full is given its oldest pair again (the answer
// that brought it may have been lost), never a wait it cannot leave.
TEST_F(HostingTest, FullHandsAreGivenTheirOldestPair) {
  const std::string d = decision_with(4);
  start(d);
  // With room for two, draws 1 and 2 bring new pairs, while draws 3 and 4 both return the first
  // one.
  const auto j = judge("j-2", {Sense::Text}, network::JudgeKind::Person, 2);
  seat(d, j);
  std::vector<network::Lease> leases;
  for (int i = 0; i < 4; ++i) {
    auto r = next(d, j);
    ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(r.value)) << because(r);
    leases.push_back(std::get<Reply::Comparison>(r.value).lease);
  }
  EXPECT_NE(leases[0].id, leases[1].id);
  // Compares whole leases, id included: the judge gets the same lease back, not a new one on the
  // same pair.
  EXPECT_EQ(leases[2], leases[0]);
  EXPECT_EQ(leases[3], leases[0]);
  // Giving up the first lease frees a place, so the next draw is a new lease. The judge then holds
  // the second and the third.
  ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(ask(Ask::GiveUp{d, leases[0].id}, AskIdentity{j.id, d}).value));
  auto fresh = next(d, j);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(fresh.value)) << because(fresh);
  const auto& third = std::get<Reply::Comparison>(fresh.value).lease;
  EXPECT_NE(third.id, leases[0].id);
  EXPECT_NE(third.id, leases[1].id);
  // Now the oldest is the second pair.
  EXPECT_EQ(std::get<Reply::Comparison>(next(d, j).value).lease, leases[1]);
}

TEST_F(HostingTest, RefusalsOfTheBranches) {
  std::vector<std::string> ids;
  const std::string d = decision_with(2, &ids);
  // Exists in the workspace but is never started, so asks about it reach a host that does not
  // offer it.
  const std::string other = decision_with(2);
  start(d);
  const auto j = judge("j-1");
  seat(d, j);
  auto leased = next(d, j);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(leased.value));
  const std::string lease = std::get<Reply::Comparison>(leased.value).lease.id;
  const AskIdentity me{"j-1", d};
  const std::optional<AskIdentity> nobody;
  struct Case {
    decltype(Ask::value) ask;
    std::optional<AskIdentity> who;
    std::string because;
  } cases[] = {
      {Ask::TheQuestion{other}, me, "this host is not offering that decision"},
      {Ask::Standing{other}, me, "this host is no longer offering that decision"},
      {Ask::Next{other, "j-1", {Sense::Text}}, me, "this host is no longer offering that decision"},
      {Ask::Evidence{lease, ids[0]}, nobody, "no such lease"},
      {Ask::Evidence{"L-nope", ids[0]}, me, "no such lease"},
      {Ask::Evidence{lease, "cand-else"}, me, "that candidate is not one of the pair you were given"},
      {Ask::Blob{lease, "00"}, me, "that content is not part of the pair you were given"},
      {Ask::Pieces{lease, "00"}, nobody, "that content is not part of the pair you were given"},
      {Ask::Judge{d, {lease, records::Verdict::Left, std::nullopt}}, nobody, "no such lease"},
      {Ask::Judge{other, {lease, records::Verdict::Left, std::nullopt}}, me,
       "this host is no longer offering that decision"},
      {Ask::GiveUp{other, lease}, me, "no such lease"},
      {Ask::GiveUp{d, lease}, AskIdentity{"j-2", d}, "no such lease"},
      {Ask::Annotations{d, std::nullopt, ids[0], std::nullopt}, me,
       "name a candidate, or both sides of a comparison \xe2\x80\x94 not neither, and not half a pair"},
      {Ask::Annotations{d, ids[0], ids[0], ids[1]}, me,
       "name a candidate, or both sides of a comparison \xe2\x80\x94 not neither, and not half a pair"},
  };
  for (auto& c : cases) EXPECT_EQ(because(ask(c.ask, c.who)), c.because) << c.because;

  // Either order of a pair gives the same notes.
  auto ab = ask(Ask::Annotations{d, std::nullopt, ids[0], ids[1]}, me);
  auto ba = ask(Ask::Annotations{d, std::nullopt, ids[1], ids[0]}, me);
  // The description follows the order in which the sides were named; only the notes themselves are
  // the same both ways.
  EXPECT_EQ(std::get<Reply::Annotations>(ab.value).of, ids[0] + " against " + ids[1]);
  EXPECT_EQ(std::get<Reply::Annotations>(ab.value).items, std::get<Reply::Annotations>(ba.value).items);

  // The 257th judge finds no room; one of the first 256 may come back.
  for (int i = 2; i <= 256; ++i) seat(d, judge("j-" + std::to_string(i)));
  // j-1 was seated at the top, so the loop from 2 to 256 makes exactly 256 judges.
  EXPECT_EQ(because(seat(d, judge("j-257"))), "this host is not offering that decision");
  // j-7 already has a seat, so coming back takes no further place and the limit does not apply.
  EXPECT_TRUE(std::holds_alternative<Reply::Recorded>(seat(d, judge("j-7")).value));

  // Given up once; the second time there is no such lease.
  EXPECT_EQ(ask(Ask::GiveUp{d, lease}, me).value.index(), Reply{Reply::Recorded{}}.value.index());
  // The first GiveUp removed the lease, so repeating it changes nothing and is refused.
  EXPECT_EQ(because(ask(Ask::GiveUp{d, lease}, me)), "no such lease");
}

TEST_F(HostingTest, EvidenceBodiesAndFiles) {
  std::vector<std::string> ids;
  const std::string d = decision_with(2, &ids);
  ok("set_text_attribute", "{\"decision\":\"" + d + "\",\"candidate\":\"" + ids[0] + "\",\"key\":\"colour\",\"text\":\"red\"}");
  const auto picture = write_file("a.png", std::string(300, 'p'));
  const auto other = write_file("notes.bin", std::string(70'000, 'x'));
  // One byte over what a blob sends whole: sparse, nothing is read.
  const auto large = folder_ / "large.bin";
  { std::ofstream(large, std::ios::binary) << ""; }
  // Growing the empty file sets its length without writing content, so the test needs no real data
  // of that size.
  std::filesystem::resize_file(large, hosting::kWholeFileCap + 1);
  // The position sets the order of the holdings. For the Files sense, notes.bin comes first and
  // large.bin second.
  attach(ids[0], picture, "IMAGE", 0);
  attach(ids[0], other, "OTHER", 1);
  attach(ids[0], large, "OTHER", 2);
  start(d);

  // Each set of senses sees its own share of candidate A: text and figures give attributes and
  // title but no files, Image gives the one picture, and Files gives the two OTHER items.
  struct Case {
    std::vector<Sense> senses;
    std::string body;
    std::size_t holdings;
  } cases[] = {
      {{Sense::Text, Sense::Figures}, R"({"attributes":[["colour",)", 0},
      {{Sense::Image}, "{}", 1},
      {{Sense::Files}, "{}", 2},
  };
  for (const auto& c : cases) {
    // The decision has only one pair. Each case can still draw it because its senses form a layer
    // of their own, and the judge's id is taken from that layer.
    const auto j = judge("j-" + hosting::layer_of_senses(c.senses), c.senses);
    seat(d, j);
    auto leased = next(d, j);
    ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(leased.value)) << because(leased);
    const auto lease = std::get<Reply::Comparison>(leased.value).lease;
    auto ev = ask(Ask::Evidence{lease.id, ids[0]}, AskIdentity{j.id, d});
    ASSERT_TRUE(std::holds_alternative<Reply::Evidence>(ev.value)) << because(ev);
    const auto& evidence = std::get<Reply::Evidence>(ev.value);
    json::Writer w;
    w.value(evidence.body);
    const std::string body = w.take();
    EXPECT_TRUE(body.starts_with(c.body)) << body;
    // Only the text and figures case has a body that goes on after the attributes; the others are
    // the empty object.
    if (c.senses.size() == 2) {
      EXPECT_NE(body.find(R"(]],"title":"A"})"), std::string::npos) << body;
    }
    ASSERT_EQ(evidence.holdings.size(), c.holdings);
    if (c.senses == std::vector<Sense>{Sense::Files}) {
      const AskIdentity who{j.id, d};
      const std::string big = evidence.holdings[1].hash;
      EXPECT_EQ(because(ask(Ask::Blob{lease.id, big}, who)),
                "that file is too large to send whole; ask for it in pieces");
      // 262'145 is one byte more than 256 KiB, the largest chunk, so the length is refused
      // whatever the size of the file.
      EXPECT_EQ(because(ask(Ask::Piece{lease.id, big, 0, 262'145}, who)),
                "this host could not read that part of the file: 262145 bytes is longer than any chunk, so no piece "
                "is that size");
      // 69'990 + 11 = 70'001, one byte past the end of the 70'000 byte file. A piece is never cut
      // short; the read fails as a whole.
      EXPECT_EQ(because(ask(Ask::Piece{lease.id, evidence.holdings[0].hash, 69'990, 11}, who)),
                "this host could not read that part of the file: failed to fill whole buffer");
      auto piece = ask(Ask::Piece{lease.id, evidence.holdings[0].hash, 69'990, 10}, who);
      // 69'990 + 10 ends exactly at the last byte. Ten times 'x' is 16 characters of base64, the
      // last two being padding.
      EXPECT_EQ(std::get<Reply::Piece>(piece.value).base64, "eHh4eHh4eHh4eA==");
      auto pieces = ask(Ask::Pieces{lease.id, evidence.holdings[0].hash}, who);
      EXPECT_EQ(std::get<Reply::Pieces>(pieces.value).chunked.size, 70'000u);
      std::lock_guard hold(desk().desks_lock);
      EXPECT_TRUE(desk().desks.leases.at(lease.id).hashes_served.contains(big));  // served though refused
    }
  }
}

// Hashes and the paths of a lease's content are kept between asks, but a
// file rewritten in place is hashed again: its old content is no longer
// served under the old hash, and its new content is.
TEST_F(HostingTest, AFileChangedInPlaceIsHashedAgain) {
  std::vector<std::string> ids;
  const std::string d = decision_with(2, &ids);
  const auto file = write_file("f.bin", std::string(1'000, 'a'));
  attach(ids[0], file, "OTHER", 0);
  start(d);
  const auto j = judge("j-files", {Sense::Files});
  seat(d, j);
  const AskIdentity who{j.id, d};
  auto leased = next(d, j);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(leased.value)) << because(leased);
  const auto lease = std::get<Reply::Comparison>(leased.value).lease;
  // Asks for the evidence afresh at each call, so the hash it returns is that of the file as it is
  // then.
  const auto held = [&] {
    auto ev = ask(Ask::Evidence{lease.id, ids[0]}, who);
    EXPECT_TRUE(std::holds_alternative<Reply::Evidence>(ev.value)) << because(ev);
    return std::get<Reply::Evidence>(ev.value).holdings.at(0).hash;
  };
  const auto piece = [&](const std::string& hash) { return ask(Ask::Piece{lease.id, hash, 0, 4}, who); };
  const std::string before = held();
  // The base64 of "aaaa", the first four bytes of the old content.
  EXPECT_EQ(std::get<Reply::Piece>(piece(before).value).base64, "YWFhYQ==");

  const auto written = std::filesystem::last_write_time(file);
  write_file("f.bin", std::string(1'000, 'b'));
  // The new content has the same length as the old, so the size gives nothing away. Moving the
  // write time 10 seconds on makes the change visible even if both writes fall within one tick of
  // the file system's clock.
  std::filesystem::last_write_time(file, written + std::chrono::seconds(10));
  // The old hash is refused at once, without a new Evidence ask having been made first.
  EXPECT_EQ(because(piece(before)), "that content is not part of the pair you were given");
  const std::string after = held();
  EXPECT_NE(after, before);
  // The base64 of "bbbb": the lease is still the same, but its content now goes by the new hash.
  EXPECT_EQ(std::get<Reply::Piece>(piece(after).value).base64, "YmJiYg==");
}

// A file larger than one piece is cut behind the evidence answer that names
// it; asked for before or after that is done, its list is the file's own,
// and it is kept once.
TEST_F(HostingTest, ALargeFileIsCutBehindItsEvidence) {
  std::vector<std::string> ids;
  const std::string d = decision_with(2, &ids);
  std::string content(4 * ingest::CHUNK_MAX, '\0');
  // A simple generator with a fixed start fills the file, so the content varies along its length
  // yet is the same in each run. The unsigned arithmetic wraps at 32 bits, and the top byte is
  // taken because the low bits of such a generator repeat quickly.
  std::uint32_t state = 1;
  for (char& c : content) {
    state = state * 1'103'515'245u + 12'345u;
    c = static_cast<char>(state >> 24);
  }
  const auto large = write_file("large.bin", content);
  // Exactly one piece long, thus not larger than one, so nothing should be cut for it ahead of
  // time.
  const auto small = write_file("small.bin", std::string(ingest::CHUNK_MAX, 's'));
  attach(ids[0], large, "OTHER", 0);
  attach(ids[0], small, "OTHER", 1);
  start(d);
  const auto j = judge("j-files", {Sense::Files});
  seat(d, j);
  const AskIdentity who{j.id, d};
  auto leased = next(d, j);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(leased.value)) << because(leased);
  const auto lease = std::get<Reply::Comparison>(leased.value).lease;
  auto ev = ask(Ask::Evidence{lease.id, ids[0]}, who);
  ASSERT_TRUE(std::holds_alternative<Reply::Evidence>(ev.value)) << because(ev);
  const auto holdings = std::get<Reply::Evidence>(ev.value).holdings;
  ASSERT_EQ(holdings.size(), 2u);
  const std::string& big = holdings[0].hash;
  // Counts the lists kept under a hash, so that a duplicate shows as 2. The caller must hold
  // `chunk_lists_lock`.
  const auto kept = [&](const std::string& hash) {
    return std::count_if(desk().chunk_lists.begin(), desk().chunk_lists.end(),
                         [&](const auto& e) { return e.first == hash; });
  };
  {
    std::lock_guard hold(desk().chunk_lists_lock);
    // The cutting runs on its own, so by now it may be under way or already finished. Either state
    // is right, but one of them must hold.
    EXPECT_TRUE(desk().chunking.contains(big) || kept(big) == 1);
    EXPECT_FALSE(desk().chunking.contains(holdings[1].hash));
    EXPECT_EQ(kept(holdings[1].hash), 0);
  }
  // Cut here directly from the file, which gives a list to compare with that does not depend on
  // what the desk keeps.
  auto expected = ingest::chunk_file(large);
  ASSERT_TRUE(expected.ok());
  ASSERT_GT(expected->pieces.size(), 1u);
  // May come while the cutting is still running. The answer has to be the complete list all the
  // same.
  auto pieces = ask(Ask::Pieces{lease.id, big}, who);
  ASSERT_TRUE(std::holds_alternative<Reply::Pieces>(pieces.value)) << because(pieces);
  EXPECT_TRUE(std::get<Reply::Pieces>(pieces.value).chunked == *expected);
  // Once the cut behind is done (bounded: one 1 MiB file), the list is kept
  // once, and asking again gives it.
  for (int i = 0; i < 1'000'000; ++i) {
    // The lock is taken anew in each round, so the cutting thread can get it in between to store
    // its result.
    std::lock_guard hold(desk().chunk_lists_lock);
    if (!desk().chunking.contains(big)) break;
    std::this_thread::yield();
  }
  {
    std::lock_guard hold(desk().chunk_lists_lock);
    EXPECT_FALSE(desk().chunking.contains(big));
    // The Pieces ask above and the cutting behind the evidence may both have produced the list;
    // only one copy may stay.
    EXPECT_EQ(kept(big), 1);
  }
  auto again = ask(Ask::Pieces{lease.id, big}, who);
  ASSERT_TRUE(std::holds_alternative<Reply::Pieces>(again.value)) << because(again);
  EXPECT_TRUE(std::get<Reply::Pieces>(again.value).chunked == *expected);
}

TEST_F(HostingTest, PieceListsKeepTheSixteenMostRecent) {
  std::vector<std::string> ids;
  const std::string d = decision_with(2, &ids);
  for (int i = 0; i < 17; ++i) {
    // The lengths run from 100 to 116 bytes, so the files differ in content and therefore in hash.
    // Equal files would share one list.
    attach(ids[0], write_file("f" + std::to_string(i) + ".bin", std::string(100 + static_cast<std::size_t>(i), 'f')),
           "OTHER", i);
  }
  start(d);
  const auto j = judge("j-files", {Sense::Files});
  seat(d, j);
  const AskIdentity who{j.id, d};
  auto leased = next(d, j);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(leased.value));
  const auto lease = std::get<Reply::Comparison>(leased.value).lease;
  auto ev = ask(Ask::Evidence{lease.id, ids[0]}, who);
  ASSERT_TRUE(std::holds_alternative<Reply::Evidence>(ev.value)) << because(ev);
  const auto holdings = std::get<Reply::Evidence>(ev.value).holdings;
  ASSERT_EQ(holdings.size(), 17u);
  // The ASSERT inside only leaves the lambda. The test itself goes on with the next cut.
  auto cut = [&](std::size_t i) {
    auto r = ask(Ask::Pieces{lease.id, holdings[i].hash}, who);
    ASSERT_TRUE(std::holds_alternative<Reply::Pieces>(r.value)) << because(r);
  };
  for (std::size_t i = 0; i < 16; ++i) cut(i);
  cut(0);   // used again: now the newest
  cut(16);  // the seventeenth evicts the least recently used, the second
  std::lock_guard hold(desk().chunk_lists_lock);
  // The list runs from least to most recently used. After files 0 to 15 and then 0 again it is 1,
  // 2, ..., 15, 0; adding 16 drops 1 and leaves 2 at the front and 16 at the back.
  ASSERT_EQ(desk().chunk_lists.size(), 16u);
  EXPECT_EQ(desk().chunk_lists.back().first, holdings[16].hash);
  EXPECT_EQ(desk().chunk_lists.front().first, holdings[2].hash);
  EXPECT_TRUE(std::none_of(desk().chunk_lists.begin(), desk().chunk_lists.end(),
                           [&](const auto& e) { return e.first == holdings[1].hash; }));
}

TEST_F(HostingTest, RecordingKeepsAttributionAndProvenance) {
  std::vector<std::string> ids;
  const std::string d = decision_with(3, &ids);
  ok("undo_last", "{\"decision\":\"" + d + "\"}");  // C goes; redo could bring it back
  const auto picture = write_file("a.png", "picture bytes");
  attach(ids[0], picture, "IMAGE", 0);
  start(d);
  // Text covers the candidates' words and Image the picture, so this judge can ask for both
  // evidence and the blob.
  const auto model = judge("mcp:m", {Sense::Text, Sense::Image}, network::JudgeKind::Model);
  seat(d, model);
  const AskIdentity who{model.id, d};
  auto leased = next(d, model);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(leased.value)) << because(leased);
  const auto lease = std::get<Reply::Comparison>(leased.value).lease;
  // Both sides are asked for, because the provenance below is expected to list both candidates as
  // consumed.
  ask(Ask::Evidence{lease.id, lease.left}, who);
  auto ev = ask(Ask::Evidence{lease.id, lease.right}, who);
  (void)ev;
  // The blob is asked for by the SHA-256 of its content, worked out here on its own. It matches
  // only if the host hashed the same bytes.
  const std::string hash = hex_lower(Sha256::of(std::string_view("picture bytes")));
  ASSERT_TRUE(std::holds_alternative<Reply::Blob>(ask(Ask::Blob{lease.id, hash}, who).value));
  auto recorded = ask(Ask::Judge{d, {lease.id, records::Verdict::Left, "because"}}, who);
  ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(recorded.value)) << because(recorded);
  EXPECT_FALSE(std::get<Reply::Recorded>(recorded.value).crosscheck);  // the pair was unknown
  // Answering uses up the lease, so sending the judgement twice cannot record it twice.
  EXPECT_EQ(because(ask(Ask::Judge{d, {lease.id, records::Verdict::Left, std::nullopt}}, who)), "no such lease");

  auto held = workspace_->lock();
  ASSERT_TRUE(held.ok());
  auto events = store::load_preference_events(held->store(), d);
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events->size(), 1u);
  const auto& e = events->front();
  // The source follows from the kind of judge: a model's answer is stored as suggested by AI, a
  // person's as the user's.
  EXPECT_EQ(e.source, kernel::JudgementSource::AiSuggested);
  // The attribution joins the judge's name, the version of the criterion that the lease was given
  // under, and the senses by name.
  EXPECT_EQ(e.judged_by, (kernel::Attribution{"name of mcp:m", lease.criterion_version, {"text", "image"}}));
  // The event id is "ev-" and a version 4 UUID, this time with dashes.
  EXPECT_TRUE(std::regex_match(e.id, std::regex("^ev-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")));
  auto provenance = store::load_judgement_provenance(held->store(), e.id);
  ASSERT_TRUE(provenance.ok() && provenance->has_value());
  json::Writer w;
  w.value(*(*provenance)->consumed_evidence);
  // The provenance lists the candidates in sorted order and not as left and right, so the expected
  // text is built from the smaller and the larger id.
  const auto [lo, hi] = std::minmax(lease.left, lease.right);
  EXPECT_EQ(w.take(), R"({"blob_count":1,"blobs":[")" + hash + R"("],"candidates":[")" + lo + R"(",")" + hi + R"("]})");
  auto undone = held->store().prepare("SELECT COUNT(*) FROM command_log WHERE state = 'undone'");
  ASSERT_TRUE(undone.ok());
  ASSERT_TRUE(undone->step().ok());
  // The undo at the top left one command in this state, so 0 shows that it was cleared and not
  // that there never was one.
  EXPECT_EQ(undone->integer(0).value(), 0);  // the joiner's answer emptied redo
}

// Two judges seated without a name: each answer is recorded under its
// judge's id, neither as the owner's nor as one shared nameless judge's.
TEST_F(HostingTest, NamelessJudgesAnswerUnderTheirIds) {
  const std::string d = decision_with(3);
  start(d);
  std::vector<std::string> named;
  for (const std::string id : {"j-a", "j-b"}) {
    auto j = judge(id);
    // A space and a tab: a name of nothing but blanks counts as no name.
    j.identity = " \t";
    seat(d, j);
    auto leased = next(d, j);
    ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(leased.value)) << because(leased);
    const auto& lease = std::get<Reply::Comparison>(leased.value).lease;
    auto recorded = ask(Ask::Judge{d, {lease.id, id == "j-a" ? records::Verdict::Left : records::Verdict::Right, std::nullopt}},
                        AskIdentity{id, d});
    ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(recorded.value)) << because(recorded);
  }
  auto held = workspace_->lock();
  ASSERT_TRUE(held.ok());
  auto events = store::load_preference_events(held->store(), d);
  ASSERT_TRUE(events.ok());
  // An event without attribution would show as "(none)" here instead of being skipped, so the
  // comparison below would fail.
  for (const auto& e : *events) named.push_back(e.judged_by ? e.judged_by->judge : "(none)");
  EXPECT_EQ(named, (std::vector<std::string>{"j-a", "j-b"}));
}

TEST_F(HostingTest, PersonJudgementAndCrossCheck) {
  std::vector<std::string> ids;
  const std::string d = decision_with(3, &ids);
  start(d);
  // Room for one pair means that each must be answered before a new one is given.
  const auto person = judge("p-1", {Sense::Text}, network::JudgeKind::Person, 1);
  seat(d, person);
  const AskIdentity who{person.id, d};
  std::vector<bool> crosschecks;
  // Three candidates make three pairs at most. The loop ends sooner if the desk has nothing
  // informative left to ask.
  for (int i = 0; i < 3; ++i) {
    auto leased = next(d, person);
    if (!std::holds_alternative<Reply::Comparison>(leased.value)) break;
    const auto lease = std::get<Reply::Comparison>(leased.value).lease;
    ask(Ask::Evidence{lease.id, lease.left}, who);
    // A before B before C, by title.
    const auto rank = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    // Always prefers the earlier title, so the answers never contradict one another: after A over
    // B and B over C, the pair A and C also goes to A.
    const auto verdict = rank(lease.left) < rank(lease.right) ? records::Verdict::Left : records::Verdict::Right;
    auto recorded = ask(Ask::Judge{d, {lease.id, verdict, std::nullopt}}, who);
    ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(recorded.value)) << because(recorded);
    crosschecks.push_back(std::get<Reply::Recorded>(recorded.value).crosscheck);
  }
  ASSERT_FALSE(crosschecks.empty());
  // Before the first answer nothing is known about any pair, so it cannot be a check on earlier
  // ones. Whether later ones are depends on the desk's choice and is not fixed here.
  EXPECT_FALSE(crosschecks.front());
  auto held = workspace_->lock();
  auto events = store::load_preference_events(held->store(), d);
  ASSERT_TRUE(events.ok());
  for (const auto& e : *events) {
    EXPECT_EQ(e.source, kernel::JudgementSource::User);
    auto provenance = store::load_judgement_provenance(held->store(), e.id);
    ASSERT_TRUE(provenance.ok() && provenance->has_value());
    // The person asked for evidence too, yet none is recorded as consumed; that is kept for the
    // model in the earlier test.
    EXPECT_FALSE((*provenance)->consumed_evidence.has_value());
  }
}

TEST_F(HostingTest, SeatsFile) {
  const std::string d = decision_with(1);
  struct Case {
    std::string text;
    std::size_t decisions;
  } cases[] = {
      {"[]", 0},
      {"{\"" + d + "\":{\"j\":1}}", 0},
      {"{\"" + d + "\":{\"j\":\"Jo\"}} x", 0},
      {"{\"" + d + "\":{\"j\":\"Jo\"}}\n", 1},
  };
  for (const auto& c : cases) {
    write_file("seats.json", c.text);
    EXPECT_EQ(hosting::load_seats(folder_ / "seats.json").size(), c.decisions) << c.text;
  }
  // The decision was created but never started, so pruning goes by what exists in the workspace,
  // not by what is on offer. "dec-gone" falls out, and the judges are written in order of their
  // ids.
  hosting::SavedSeats seats{{d, {{"b", "Bo"}, {"a", "Al"}}}, {"dec-gone", {{"x", "X"}}}};
  EXPECT_EQ(hosting::seats_json(hosting::prune_seats(*workspace_, seats)),
            "{\"" + d + R"(":{"a":"Al","b":"Bo"}})");
}

TEST_F(HostingTest, McpSetupNamesThisHost) {
  const std::string d = decision_with(1);
  const std::string other = decision_with(1);
  const auto status = start(d);
  // A running server is not enough; the setup is given only for a decision that is itself on
  // offer.
  EXPECT_EQ(hosting::mcp_setup(*workspace_, other).error(), hosting::kShareFirst);
  auto setup = hosting::mcp_setup(*workspace_, d);
  ASSERT_TRUE(setup.ok());
  auto value = json::parse(*setup);
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value->find("command")->as_string().ends_with("/kestrabel-mcp"));
  json::Writer w;
  w.value(*value->find("env"));
  // Code and port are those of the running host, and the port is passed as a string because these
  // are environment variables.
  EXPECT_EQ(w.take(), R"({"KESTRABEL_MCP_CODE":")" + *status.code + R"(","KESTRABEL_MCP_DECISION":")" + d +
                          R"(","KESTRABEL_MCP_HOST":"127.0.0.1","KESTRABEL_MCP_PORT":")" +
                          std::to_string(*status.port) + R"("})");
}

// A waiting request straight into the admissions state, as the offer step
// leaves it.
std::string put_request(network::HostingState& state, const std::string& decision, const network::Judge& j,
                        Monotonic at) {
  // Counts on across calls, so each request gets an id of its own.
  static int n = 0;
  const std::string id = "ex-" + std::to_string(++n);
  std::lock_guard hold(state.admissions_lock);
  network::Exchange exchange;
  exchange.decision = decision;
  // `at` comes from the manual clock, so the age of the request is fixed by how far the test
  // advances it.
  exchange.phase = network::Requested{j, "123456", std::nullopt, std::nullopt, at};
  exchange.touched = at;
  exchange.session = network::new_session({}, {}, {});
  state.admissions.exchanges.emplace(id, std::move(exchange));
  return id;
}

// Refers into the state itself, so a read after `confirm_request` shows the outcome. An unknown id
// makes `at` throw.
const network::ExchangePhase& phase(network::HostingState& state, const std::string& id) {
  return state.admissions.exchanges.at(id).phase;
}

TEST_F(HostingTest, AdmissionOnTheClock) {
  const std::string d = decision_with(2);
  start(d);
  const auto j = judge("j-1");
  auto first = put_request(state(), d, j, clock_.monotonic());
  // The call succeeds even when the request is turned down. Whether the judge got in is told by
  // the phase, Granted or Denied.
  ASSERT_TRUE(hosting::confirm_request(*workspace_, first).ok());
  ASSERT_TRUE(std::holds_alternative<network::Granted>(phase(state(), first)));
  const std::string old_token = std::get<network::Granted>(phase(state(), first)).joined_reply.token;

  // The seated judge has been quiet for 30 seconds, too short a time for another to take the seat
  // under the same id.
  clock_.advance(std::chrono::seconds(30));
  auto early = put_request(state(), d, j, clock_.monotonic());
  ASSERT_TRUE(hosting::confirm_request(*workspace_, early).ok());
  EXPECT_EQ(std::get<network::Denied>(phase(state(), early)).because,
            "somebody is already joined to that decision under this judge's name. Try again once they have left");

  clock_.advance(std::chrono::seconds(30));  // 60 s quiet
  auto later = put_request(state(), d, j, clock_.monotonic());
  ASSERT_TRUE(hosting::confirm_request(*workspace_, later).ok());
  ASSERT_TRUE(std::holds_alternative<network::Granted>(phase(state(), later)));
  {
    std::lock_guard hold(state().admissions_lock);
    // Taking over the seat ends the earlier admission, so the old token no longer opens anything.
    EXPECT_FALSE(state().admissions.admissions_by_token.contains(old_token));
  }

  // Holding a lease: 100 s quiet still blocks, 960 s does not, and the
  // lease is given back.
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(next(d, j).value));
  clock_.advance(std::chrono::seconds(100));
  auto leased = put_request(state(), d, j, clock_.monotonic());
  ASSERT_TRUE(hosting::confirm_request(*workspace_, leased).ok());
  EXPECT_TRUE(std::holds_alternative<network::Denied>(phase(state(), leased)));
  // 100 + 860 = 960 seconds since the pair was drawn. The denied request in between does not count
  // as a sign of life from the seated judge.
  clock_.advance(std::chrono::seconds(860));
  auto back = put_request(state(), d, j, clock_.monotonic());
  ASSERT_TRUE(hosting::confirm_request(*workspace_, back).ok());
  EXPECT_TRUE(std::holds_alternative<network::Granted>(phase(state(), back)));
  {
    std::lock_guard hold(desk().desks_lock);
    // The former holder's lease went back when the seat changed hands, so the pair can be drawn
    // again.
    EXPECT_TRUE(desk().desks.leases.empty());
  }

  // Same names in one decision; one peer secret per decision.
  auto alice = judge("a-1");
  alice.identity = "Alice";
  // Same name under a different id, so this is a second judge and not the first one returning.
  auto alice2 = alice;
  alice2.id = "a-2";
  auto r1 = put_request(state(), d, alice, clock_.monotonic());
  auto r2 = put_request(state(), d, alice2, clock_.monotonic());
  ASSERT_TRUE(hosting::confirm_request(*workspace_, r1).ok());
  ASSERT_TRUE(hosting::confirm_request(*workspace_, r2).ok());
  // The second one is given a number to tell them apart, and the seats file keeps that changed
  // name.
  EXPECT_EQ(state().admissions.judge_names.at(d).at("a-2"), "Alice (2)");
  EXPECT_EQ(std::get<network::Granted>(phase(state(), r1)).peer_secret,
            std::get<network::Granted>(phase(state(), r2)).peer_secret);
  EXPECT_EQ(hosting::load_seats(folder_ / "seats.json").at(d).at("a-2"), "Alice (2)");

  // A request is listed at 119 s and gone at 120 s.
  auto waiting = put_request(state(), d, judge("w-1"), clock_.monotonic());
  clock_.advance(std::chrono::seconds(119));
  auto listed = hosting::hosting_status(*workspace_);
  // The earlier requests have all been granted or denied, so only the one still waiting is listed.
  ASSERT_EQ(listed->requests.size(), 1u);
  EXPECT_EQ(listed->requests[0].request, waiting);
  EXPECT_EQ(listed->requests[0].waiting, 119u);
  clock_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(hosting::hosting_status(*workspace_)->requests.empty());
}

TEST_F(HostingTest, PoisonedDesksEndAsksAndNameTheLock) {
  const std::string d = decision_with(2);
  start(d);
  const auto j = judge("j-1");
  seat(d, j);
  // The exception leaves the block while the guard holds the lock, and that is what marks the lock
  // as poisoned. The catch only lets the test continue.
  try {
    std::lock_guard hold(desk().desks_lock);
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THROW(next(d, j), network::PoisonedLock);
  EXPECT_THROW(ask(Ask::Standing{d}, AskIdentity{j.id, d}), network::PoisonedLock);
  EXPECT_TRUE(workspace_->lock().ok());  // the store stays sound
  // Asked twice because reporting the poisoned lock must not clear it: the second status fails
  // just like the first.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(hosting::hosting_status(*workspace_).error(), "poisoned lock: desks");
}

// Returns the whole database as SQL text from the `sqlite3` command line tool, so two states can
// be compared as strings. The tool must be installed; without it the result is empty.
std::string dump(const std::filesystem::path& file) {
  std::string out;
  FILE* p = ::popen(("sqlite3 '" + file.string() + "' .dump").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  // Reads until `fread` returns 0, appending just the bytes that arrived, since the last block is
  // usually shorter than the buffer.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// Each answer keeps the evidence as the pair stood when it was answered: a
// candidate renamed between two answers on the same pair (two layers, so
// that it is given twice) shows its new title in the second one only.
TEST_F(HostingTest, EachAnswerKeepsTheEvidenceAsThePairStoodThen) {
  std::vector<std::string> ids;
  const std::string d = decision_with(2, &ids);
  start(d);
  // One judge sees text only, the other image and text. They sit in different layers, so the first
  // answer does not use up the single pair for the second.
  const network::Judge judges[2] = {judge("j-text"), judge("j-seeing", {Sense::Image, Sense::Text})};
  for (const auto& j : judges) {
    seat(d, j);
    auto given = next(d, j);
    ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(given.value)) << because(given);
    const auto lease = std::get<Reply::Comparison>(given.value).lease;
    auto recorded = ask(Ask::Judge{d, {lease.id, records::Verdict::Left, std::nullopt}}, AskIdentity{j.id, d});
    ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(recorded.value)) << because(recorded);
    // True only in the first round, so the rename falls after the first answer and before the
    // second judge draws the pair.
    if (&j == &judges[0]) {
      ok("update_candidate", R"({"decision":")" + d + R"(","candidate":")" + ids[0] +
                                 R"(","title":"Renamed","subtitle":null,"notes":"","content":null})");
    }
  }
  auto held = workspace_->lock();
  ASSERT_TRUE(held.ok());
  auto events = store::load_preference_events(held->store(), d);
  ASSERT_TRUE(events.ok());
  std::vector<std::string> shown;
  for (const auto& e : *events) {
    auto provenance = store::load_judgement_provenance(held->store(), e.id);
    ASSERT_TRUE(provenance.ok() && provenance->has_value() && (*provenance)->evidence_snapshot);
    for (const auto& side : (*provenance)->evidence_snapshot->find("candidates")->as_array()) {
      // Each snapshot holds both candidates; only the renamed one is of interest, which leaves one
      // title per answer.
      if (side.find("candidate_id")->as_string() == ids[0]) shown.push_back(side.find("candidate_title")->as_string());
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"A", "Renamed"}));
}

TEST_F(HostingTest, AFailedRecordingLeavesTheFileAsItWas) {
  const std::string d = decision_with(2);
  start(d);
  const auto j = judge("j-1");
  seat(d, j);
  auto leased = next(d, j);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(leased.value));
  const auto lease = std::get<Reply::Comparison>(leased.value).lease;
  {
    auto held = workspace_->lock();
    // The trigger makes the store refuse the provenance row, so the recording fails after it has
    // begun, and the earlier writes have to be rolled back.
    ASSERT_TRUE(held->store()
                    .execute_batch("CREATE TRIGGER refuse_provenance BEFORE INSERT ON judgement_provenance "
                                   "BEGIN SELECT RAISE(ABORT, 'no provenance today'); END;")
                    .ok());
  }
  // Taken after the trigger was added, so the trigger is part of both dumps and makes no
  // difference between them.
  const std::string before = dump(folder_ / "workspace.kesta");
  // Guards the comparison below: if the tool had failed, two empty dumps would be equal and prove
  // nothing.
  ASSERT_NE(before.find("refuse_provenance"), std::string::npos);
  // The reason's note goes back with the answer.
  const auto answer = ask(Ask::Judge{d, {lease.id, records::Verdict::Left, "a reason"}}, AskIdentity{j.id, d});
  EXPECT_NE(because(answer).find("no provenance today"), std::string::npos) << because(answer);
  EXPECT_EQ(dump(folder_ / "workspace.kesta"), before);
  // The lease is used up although nothing was recorded. The judge has to draw the pair again and
  // cannot send the same answer once more.
  EXPECT_EQ(because(ask(Ask::Judge{d, {lease.id, records::Verdict::Left, std::nullopt}}, AskIdentity{j.id, d})),
            "no such lease");
}

}  // namespace
}  // namespace kestrabel::core::testing
