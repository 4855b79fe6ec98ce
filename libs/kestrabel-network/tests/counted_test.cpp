/*
 * Checks that a counted message is accepted once and that refused ones leave no trace.
 * `ReplayWindow` is tested first by itself, then through `open_counted`, which unseals, reads the
 * counter and message, and consults the window shared by all copies of a session. The order of
 * opens within a test matters, because each accepted counter changes what is accepted next.
 * `Session` supplies both ends, so a test can seal as the joiner and open as the host.
 */
#include "kestrabel/network/counted.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_bytes.hpp"

namespace kestrabel::network {
namespace {

using testing::secret_filled;

// Counters may arrive out of order: 2 is taken after 3, and 5 after 7. Zero is refused from the
// start because a counter must be above the floor, which begins at 0.
TEST(ReplayWindow, AcceptsEachCounterAboveTheFloorOnce) {
  const struct {
    std::uint64_t counter;
    bool accepted;
  } steps[] = {{1, true}, {3, true}, {2, true}, {0, false}, {3, false}, {2, false}, {7, true}, {5, true}};
  ReplayWindow window;
  for (const auto& s : steps) EXPECT_EQ(window.accept(s.counter), s.accepted) << s.counter;
  EXPECT_EQ(window.floor(), 0u);
  EXPECT_EQ(window.seen(), (std::set<std::uint64_t>{1, 2, 3, 5, 7}));
}

// The window remembers at most 1,024 counters. Taking 2 to 1026 makes 1,025 of them, so the
// smallest, 2, is dropped and becomes the floor; one more makes the floor 3. From then on,
// anything at or below the floor is refused, whether or not it ever came.
TEST(ReplayWindow, ForgetsTheSmallestIntoTheFloorPast1024) {
  const struct {
    std::uint64_t accepted;  // counters 2..accepted+1 accepted, 1 never sent
    std::uint64_t floor;
  } cases[] = {{1024, 0}, {1025, 2}, {1026, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accepted);
    ReplayWindow window;
    for (std::uint64_t n = 2; n < c.accepted + 2; ++n) ASSERT_TRUE(window.accept(n));
    EXPECT_EQ(window.floor(), c.floor);
    EXPECT_EQ(window.seen().size(), std::min<std::size_t>(c.accepted, 1024));
    // A counter that never came is refused once 1,024 larger ones were taken.
    EXPECT_EQ(window.accept(1), c.floor == 0);
  }
}

// What a joiner sends and the host opens.
struct Session {
  // The first two secrets are swapped between the ends, one for each direction, while the third is
  // the same on both.
  SessionKeys joiner = new_session(secret_filled(1), secret_filled(2), secret_filled(3));
  SessionKeys host = new_session(secret_filled(2), secret_filled(1), secret_filled(3));

  Sealed sealed(std::string_view plaintext) const { return *seal(joiner, plaintext); }
  Sealed counted(std::uint64_t counter) const {
    return sealed(write_counted(Counted<>{counter, json::Value(json::Object{{"ask", "next"}})}));
  }
};

// Copies must draw from one sequence. If each counted for itself, both would send 1 and the host
// would refuse the second as already received.
TEST(Counted, AskCountersStartAtOneAndAreSharedByCopies) {
  const SessionKeys keys = new_session(secret_filled(1), secret_filled(2), secret_filled(3));
  const SessionKeys copy = keys;
  EXPECT_EQ(keys.next_ask_counter(), 1u);
  EXPECT_EQ(copy.next_ask_counter(), 2u);
  EXPECT_EQ(keys.next_ask_counter(), 3u);
}

TEST(Counted, WritesCounterThenMessageCompactly) {
  EXPECT_EQ(write_counted(Counted<>{7, json::Value(json::Object{{"ask", "next"}, {"decision", "dec-1"}})}),
            R"({"counter":7,"message":{"ask":"next","decision":"dec-1"}})");
}

// Each step seals its message anew, so the second 2 is refused for the counter inside it and not
// for being the same object.
TEST(Counted, OpensEachCounterOnce) {
  Session s;
  const struct {
    std::uint64_t counter;
    bool accepted;
  } steps[] = {{1, true}, {3, true}, {2, true}, {0, false}, {2, false}};
  for (const auto& step : steps) {
    auto opened = open_counted(s.host, s.counted(step.counter));
    ASSERT_EQ(opened.ok(), step.accepted) << step.counter;
    if (opened.ok()) {
      EXPECT_EQ(opened->counter, step.counter);
      EXPECT_EQ(opened->message, json::Value(json::Object{{"ask", "next"}}));
    } else {
      EXPECT_EQ(opened.error(), JoinError::unexpected("that message has been received before"));
    }
  }
  // Every copy of the session shares the window.
  const SessionKeys copy = s.host;
  EXPECT_FALSE(open_counted(copy, s.counted(3)).ok());
  EXPECT_TRUE(open_counted(copy, s.counted(4)).ok());
}

// The window may be consulted only after the whole plaintext has been read. The first three cases
// hold a readable counter 5 and fail later; had any of them recorded it, the last open would be
// refused.
TEST(Counted, RefusesPlaintextsThatAreNotCountedWithoutRecording) {
  Session s;
  const struct {
    const char* plaintext;
    const char* sentence;
  } cases[] = {
      {R"({"counter":5,"counter":5,"message":{}})", "duplicate field `counter` at line 1 column 22"},
      {R"({"counter":5,"message":{}} x)", "trailing characters at line 1 column 28"},
      {R"({"counter":5})", "missing field `message` at line 1 column 13"},
      {R"({"counter":-5,"message":{}})", "invalid value: integer `-5`, expected u64 at line 1 column 13"},
      {R"({"counter":5.0,"message":{}})", "invalid type: floating point `5.0`, expected u64 at line 1 column 14"},
      {R"([5])", "invalid length 1, expected struct Counted with 2 elements at line 1 column 3"},
      {R"({"counter":5,"message":{})", "EOF while parsing an object at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plaintext);
    auto opened = open_counted(s.host, s.sealed(c.plaintext));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), JoinError::unexpected(c.sentence));
  }
  // None of them recorded counter 5.
  EXPECT_TRUE(open_counted(s.host, s.counted(5)).ok());
}

// Both texts go to one session, so they need different counters. The first also puts the message
// before the counter and adds an unknown member, which is skipped.
TEST(Counted, ReadsBothFormsWithWhiteSpaceAround) {
  Session s;
  const char* accepted[] = {
      " \t\r\n{\"message\":{\"ask\":\"next\"},\"extra\":[1,{}],\"counter\":1}\n",
      "[2,{\"ask\":\"next\"}]",
  };
  for (const char* text : accepted) EXPECT_TRUE(open_counted(s.host, s.sealed(text)).ok()) << text;
}

TEST(Counted, PassesOnTheRefusalsOfTheEnvelope) {
  Session s;
  // The host's sealing key belongs to the other direction, so the host cannot open its own
  // message.
  Sealed wrong_way = *seal(s.host, write_counted(Counted<>{1, json::Value()}));  // sealed towards the joiner
  Sealed not_base64 = s.counted(1);
  not_base64.body += "=";
  const struct {
    Sealed sealed;
    const char* sentence;
  } cases[] = {
      {wrong_way, "that message was not sealed by the machine this exchange is with"},
      {not_base64, "that is not base64"},
  };
  for (const auto& c : cases) {
    auto opened = open_counted(s.host, c.sealed);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), JoinError::unexpected(c.sentence));
  }
  // Both refused envelopes carried counter 1, which is still unused here.
  EXPECT_TRUE(open_counted(s.host, s.counted(1)).ok());
}

// Four threads offer the same 200 counters, 800 opens in all, and exactly 200 may succeed.
// Checking a counter and recording it must therefore be one step; apart, two threads could both
// find it new. With 200 counters the window never drops any, so a slow thread is refused by what
// was seen and not by the floor.
TEST(Counted, ConcurrentOpensAcceptEachCounterOnce) {
  Session s;
  std::vector<Sealed> asks;
  for (std::uint64_t n = 1; n <= 200; ++n) asks.push_back(s.counted(n));
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (const Sealed& ask : asks) {
        if (open_counted(s.host, ask).ok()) ++accepted;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 200);
}

}  // namespace
}  // namespace kestrabel::network
