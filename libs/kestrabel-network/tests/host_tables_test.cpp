/*
 * Checks the host's bookkeeping directly, without a server or sockets: address keys, knock
 * windows, connection slots, exchange expiry, judge names and rejoin proofs. Address keys come
 * first because the windows and slots are counted by them, per address or per /64 prefix. Instants
 * are passed in as arguments, so limits of ten minutes are tested at their exact edges without
 * sleeping.
 */
#include <gtest/gtest.h>

#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/host/admissions.hpp"
#include "kestrabel/network/host/connection_slots.hpp"
#include "kestrabel/network/host/knock_windows.hpp"
#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/random.hpp"

namespace kestrabel::network {
namespace {

using namespace std::chrono_literals;

// Text that isn't an address makes make_address throw, so a typing mistake fails the test instead
// of giving an odd key.
AddressKey key(const char* text) { return address_key(boost::asio::ip::make_address(text)); }
// An instant here is a plain duration from an arbitrary zero, so tests can write times as offsets.
Monotonic at(std::chrono::milliseconds ms) { return std::chrono::duration_cast<Monotonic>(ms); }

TEST(AddressKey, FoldsMappedAddressesAndCutsPrefixes) {
  EXPECT_EQ(key("::ffff:192.0.2.7"), key("192.0.2.7"));
  EXPECT_FALSE(key("::ffff:192.0.2.7").ipv6);
  // IPv4 addresses have no prefix key; they are counted by address alone.
  EXPECT_FALSE(prefix_key(key("192.0.2.7")));
  EXPECT_TRUE(key("::c000:207").ipv6);  // IPv4-compatible stays IPv6
  // The set bits are all in the lower half, so cutting to 64 bits leaves the all-zero address.
  EXPECT_EQ(prefix_key(key("::c000:207")), key("::"));
  EXPECT_EQ(prefix_key(key("2001:db8::1")), prefix_key(key("2001:db8::2")));
  EXPECT_NE(key("2001:db8::1"), key("2001:db8::2"));
  EXPECT_LT(key("255.255.255.255"), key("::"));  // IPv4 keys sort first
}

TEST(KnockWindows, CountsFivePerAddressInASlidingWindow) {
  KnockWindows w;
  const AddressKey a = key("192.0.2.1");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(admit_knock(w, a, at(std::chrono::milliseconds(i * 1000))));
  // The five knocks came at 0 to 4 s, so at 599.9 s none is 600 s old yet and the window is full.
  // The refused knock isn't recorded, as the size below shows.
  EXPECT_FALSE(admit_knock(w, a, at(599'900ms)));
  EXPECT_EQ(w.by_address[a].size(), 5u);
  EXPECT_TRUE(admit_knock(w, a, at(600'000ms)));                         // the first has expired
  // The window now holds the knocks of 1, 2, 3, 4 and 600 s, so it is full again, and the mapped
  // spelling of the address doesn't open a second one.
  EXPECT_FALSE(admit_knock(w, key("::ffff:192.0.2.1"), at(600'000ms)));  // same window
  EXPECT_TRUE(w.by_prefix.empty());
}

TEST(KnockWindows, AHundredKnocksOfOneSlash64RefuseTheNextAddressWithoutRecordingIt) {
  KnockWindows w;
  for (int i = 1; i <= 100; ++i) {
    // The decimal number is read as a hex group, which doesn't matter: the hundred addresses still
    // differ and share one /64.
    const std::string addr = "2001:db8::" + std::to_string(i);
    EXPECT_TRUE(admit_knock(w, key(addr.c_str()), at(0ms)));
  }
  const AddressKey fresh = key("2001:db8::1:1");
  EXPECT_FALSE(admit_knock(w, fresh, at(1ms)));
  // A refusal by the prefix must leave no entry for the address, or refused knocks would fill the
  // map. count is used because operator[] would create the entry.
  EXPECT_EQ(w.by_address.count(fresh), 0u);
  EXPECT_TRUE(admit_knock(w, key("2001:db8:0:1::1"), at(1ms)));  // another /64
}

TEST(KnockWindows, AFullMapSweepsExpiredKeysOrEvictsTheLeastRecent) {
  KnockMap map;
  for (std::uint32_t i = 0; i < KNOCK_KEYS_CAP; ++i) {
    AddressKey k;
    // Spreads the index over the lower three bytes, so that keys are distinct and sort in the
    // order of `i`.
    k.bytes = {10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(rate_window(map, k, 5, at(std::chrono::milliseconds(i < 2 ? 5 : 10))));
  }
  const AddressKey newcomer = key("192.0.2.1");
  EXPECT_TRUE(rate_window(map, newcomer, 5, at(20ms)));
  EXPECT_EQ(map.size(), KNOCK_KEYS_CAP);
  AddressKey first;
  first.bytes = {10, 0, 0, 0};
  EXPECT_EQ(map.count(first), 0u);  // of the two oldest, the first in key order
  AddressKey second = first;
  second.bytes[3] = 1;
  EXPECT_EQ(map.count(second), 1u);
  // Once everything but the newcomer has expired, a new key sweeps instead.
  EXPECT_TRUE(rate_window(map, key("192.0.2.2"), 5, at(610'000ms)));
  // The knock from 20 ms ran out at 600,020 ms as well, so the one entry left belongs to
  // 192.0.2.2.
  EXPECT_EQ(map.size(), 1u);
}

TEST(KnockWindows, GivingBackDropsTheNewestAndEmptiedKeys) {
  KnockWindows w;
  const AddressKey a = key("2001:db8::1");
  for (int i = 0; i < 3; ++i) admit_knock(w, a, at(std::chrono::milliseconds(i)));
  // The knocks are from 0, 1 and 2 ms. Giving one back removes the one from 2 ms, from the address
  // window and from the prefix window alike.
  give_back_window_knock(w, a);
  ASSERT_EQ(w.by_address[a].size(), 2u);
  EXPECT_EQ(w.by_address[a].back(), at(1ms));
  EXPECT_EQ(w.by_prefix[*prefix_key(a)].size(), 2u);
  give_back_window_knock(w, a);
  give_back_window_knock(w, a);
  // A key whose last knock is given back is erased rather than kept with an empty window, so it
  // takes no room under the cap.
  EXPECT_TRUE(w.by_address.empty());
  EXPECT_TRUE(w.by_prefix.empty());
  give_back_window_knock(w, key("192.0.2.9"));  // absent: nothing changes
}

TEST(ConnectionSlots, CountPerKeyAndGiveBackOnDrop) {
  auto table = std::make_shared<SlotTable>();
  std::vector<ConnectionSlot> held;
  for (int i = 0; i < 3; ++i) {
    auto slot = connection_slot(table, *prefix_key(key("2001:db8::1")), 3);
    ASSERT_TRUE(slot);
    // The slot object is the claim: it counts for as long as it lives, so it is moved into `held`
    // to outlast the loop.
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(connection_slot(table, *prefix_key(key("2001:db8::2")), 3));  // shares the /64
  EXPECT_EQ(table->snapshot().begin()->second, 3u);
  held.pop_back();
  // The slot returned here is a temporary and is given back at the end of the statement, which is
  // why the table can be empty below.
  EXPECT_TRUE(connection_slot(table, *prefix_key(key("2001:db8::2")), 3));  // dropped at once
  held.clear();
  EXPECT_TRUE(table->snapshot().empty());
}

Exchange exchange_in(ExchangePhase phase, Monotonic touched) {
  Exchange e;
  e.phase = std::move(phase);
  e.touched = touched;
  return e;
}

TEST(AdmissionBookkeeping, ExpiresEachPhaseAfterItsLife) {
  const Monotonic t0 = at(1'000'000ms);
  // Age counts from t0, not from touched. Requested and Seating end at 120 s, Knocked and Denied
  // at 600 s, and Granted is still there 1 ms before that. In the Requested rows touched is 100 s
  // later than t0, so at 120 s an expiry by touched would see only 20 s and keep the exchange.
  const struct {
    ExchangePhase phase;
    Monotonic touched;
    std::chrono::milliseconds age;
    bool kept;
  } cases[] = {
      {Knocked{}, t0, 599'000ms, true},
      {Knocked{}, t0, 600'000ms, false},
      {Requested{{}, "", {}, {}, t0}, t0 + 100s, 119'000ms, true},
      {Requested{{}, "", {}, {}, t0}, t0 + 100s, 120'000ms, false},  // await renews touched, not requested_at
      {Seating{"j", t0}, t0, 120'000ms, false},
      {Granted{}, t0, 599'999ms, true},
      {Denied{"no"}, t0, 600'000ms, false},
      {Knocked{}, t0 + 10s, 5'000ms, true},  // an instant ahead of the clock has no age yet
  };
  for (const auto& c : cases) {
    Admissions a;
    a.exchanges.emplace("x", exchange_in(c.phase, c.touched));
    a.peer_exchanges.emplace("p", PeerExchange{{}, t0});
    expire_exchanges(a, t0 + c.age);
    EXPECT_EQ(a.exchanges.size(), c.kept ? 1u : 0u) << c.phase.index() << " " << c.age.count();
    // Peer exchanges live 600 s whatever the phase of the other exchange, so both maps are checked
    // in every row.
    EXPECT_EQ(a.peer_exchanges.size(), c.age < 600s ? 1u : 0u);
  }
}

TEST(AdmissionBookkeeping, UniqueJudgeNamesAreTrimmedAndCaseBlind) {
  std::map<std::string, std::map<std::string, std::string>> names{
      {"d", {{"j1", "alice "}, {"j2", "Alice (2)"}, {"j9", "Élodie"}}}};
  const struct {
    std::string decision, judge, requested, expected;
  } cases[] = {
      {"d", "j3", "Alice", "Alice (3)"},    {"d", "j3", "  Bob\u00a0", "Bob"},
      {"d", "j2", "Anything", "Alice (2)"},  // a judge keeps its stored name
      {"d", "j3", "ÉLODIE", "ÉLODIE (2)"},  {"other", "j3", "Alice", "Alice"},
  };
  // "alice " matches Alice once trimmed and case-folded, and (2) is taken, so j3 becomes (3). The
  // no-break space is trimmed too, folding covers É, and the requested spelling is kept.
  for (const auto& c : cases) EXPECT_EQ(unique_judge_name(names, c.decision, c.judge, c.requested), c.expected);
  // With j2 gone its number is free again, and the lowest free one is given out.
  names["d"].erase("j2");
  EXPECT_EQ(unique_judge_name(names, "d", "j3", "Alice"), "Alice (2)");
}

TEST(AdmissionBookkeeping, NameInUseIgnoresTheExchangeItselfAndOtherDecisions) {
  Admissions a;
  Exchange seating = exchange_in(Seating{"j", {}}, {});
  seating.decision = "d";
  a.exchanges.emplace("self", seating);
  Exchange elsewhere = seating;
  elsewhere.decision = "e";
  a.exchanges.emplace("other-decision", elsewhere);
  // Inserted out of order on purpose: the tokens are expected back sorted, and without t3, which
  // belongs to another judge.
  a.admissions_by_token.emplace("t2", Admission{"j", "d", {}, {}, {}});
  a.admissions_by_token.emplace("t1", Admission{"j", "d", {}, {}, {}});
  a.admissions_by_token.emplace("t3", Admission{"k", "d", {}, {}, {}});
  const NameInUse use = judge_name_in_use(a, "j", "d", "self");
  EXPECT_FALSE(use.in_use);
  EXPECT_EQ(use.tokens, (std::vector<std::string>{"t1", "t2"}));
  // Asked on behalf of another exchange, the one stored as "self" does count as using the name.
  EXPECT_TRUE(judge_name_in_use(a, "j", "d", "another").in_use);
  EXPECT_TRUE(find_admission(a, "t3"));
  // "t" is the start of every stored token, so this shows that only a whole token matches.
  EXPECT_FALSE(find_admission(a, "t"));
}

TEST(AdmissionBookkeeping, ChecksRejoinProofs) {
  const SessionKeys now = new_session(random32(), random32(), random32());
  const SessionKeys earlier = new_session(random32(), random32(), random32());
  // The proof binds the current seat key to the earlier one in that order, so swapping the two
  // sessions below has to fail.
  const std::string proof = encode_base64(rejoin_proof(now.seat_key, earlier.seat_key).bytes());
  EXPECT_TRUE(check_rejoin(now, earlier, proof));
  EXPECT_FALSE(check_rejoin(earlier, now, proof));
  // 31 and 33 bytes are valid base64 but the wrong length, and must be refused rather than padded
  // or cut. Text that isn't base64 must give false as well.
  EXPECT_FALSE(check_rejoin(now, earlier, encode_base64(std::vector<std::uint8_t>(31, 1))));
  EXPECT_FALSE(check_rejoin(now, earlier, encode_base64(std::vector<std::uint8_t>(33, 1))));
  EXPECT_FALSE(check_rejoin(now, earlier, "not base64!"));
}

}  // namespace
}  // namespace kestrabel::network
