// Generated messages (finite floats only): writing, reading back and writing
// again gives the same bytes, and the value read equals the value written.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/step.hpp"
#include "kestrabel/network/stepped.hpp"

namespace kestrabel::network {
namespace {

// Draws messages from one seeded engine, so the same build reaches a failing round again from the
// same seed. Adding, removing or reordering a draw changes the messages that come after it.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // n must be at least 1: with 0, the upper bound n - 1 wraps to the largest 64-bit value and the
  // result is no longer below n.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }
  // A third of the draws are single digits, a third lie within two of the maximum, and the rest
  // spread over the 64 bits. Values near the maximum would be rounded if a number passed through a
  // double on its way.
  std::uint64_t u64() {
    switch (below(3)) {
      case 0: return below(10);
      case 1: return std::numeric_limits<std::uint64_t>::max() - below(3);
      default: return rng_();
    }
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(coin() ? below(10) : rng_()); }

  // Valid UTF-8 with the characters that escaping cares about.
  std::string text() {
    // Each entry is a complete UTF-8 sequence, so they can be joined in whatever order they are
    // drawn. An entry holding half a sequence would make the writers' input invalid.
    static const std::string_view pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\t", "\n", "\x01", "\x1f",
                                              "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "e\xcc\x81"};
    std::string out;
    // Gives 0 to 7 pieces, so one text in eight is empty.
    const std::uint64_t n = below(8);
    for (std::uint64_t i = 0; i < n; ++i) out += pieces[below(std::size(pieces))];
    return out;
  }
  std::optional<std::string> maybe_text() { return coin() ? std::optional<std::string>(text()) : std::nullopt; }

  // The cast checks nothing, so the bound has to stay within the enumerators of Sense; the casts
  // to the other enums below carry the same condition.
  Sense sense() { return static_cast<Sense>(below(6)); }
  std::vector<Sense> senses() {
    std::vector<Sense> out(below(4));
    for (Sense& s : out) s = sense();
    return out;
  }

  double real() {
    switch (below(4)) {
      // The cast to a signed type comes before the subtraction, giving -1000 to 999; in unsigned
      // arithmetic, 5 - 1000 would wrap to a huge number.
      case 0: return static_cast<double>(static_cast<std::int64_t>(rng_() % 2000) - 1000);
      // Scales 0 to 999 by a power of two between -40 and 39, which gives both long fractions and
      // large whole numbers.
      case 1: return std::ldexp(static_cast<double>(rng_() % 1000), static_cast<int>(below(80)) - 40);
      case 2: {
        // Random bits can also spell an infinity or a NaN. JSON has no number for either, and a
        // NaN is unequal even to itself, so 0.5 takes their place.
        const double d = std::bit_cast<double>(rng_());
        return std::isfinite(d) ? d : 0.5;
      }
      // As doubles, -0.0 and 0.0 compare equal, so a lost sign can be caught by comparing bytes
      // where comparing values would miss it.
      default: return coin() ? -0.0 : 1e21;
    }
  }

  json::Value value(int depth) {
    // depth ends the recursion: at 0 the draw covers just the six scalar cases, and arrays and
    // objects, which call value again with depth - 1, are out of reach.
    switch (below(depth > 0 ? 8 : 6)) {
      case 0: return json::Value();
      case 1: return json::Value(coin());
      case 2: return json::Value(u64());
      // Gives -1 down to -1000: a draw of 0 becomes -1 and 999 becomes -1000. Integers from zero
      // up come from the unsigned case.
      case 3: return json::Value(-static_cast<std::int64_t>(below(1000)) - 1);
      case 4: return json::Value(real());
      case 5: return json::Value(text());
      case 6: {
        json::Array a(below(4));
        for (json::Value& v : a) v = value(depth - 1);
        return json::Value(std::move(a));
      }
      default: {
        json::Object o;
        const std::uint64_t n = below(4);
        for (std::uint64_t i = 0; i < n; ++i) o.push_back(json::Member{text(), value(depth - 1)});
        // Member names are random and may repeat or be empty, so the object goes through
        // canonical() before it is used as the value expected back.
        return json::Value(std::move(o)).canonical();
      }
    }
  }

  Instance instance() { return Instance{text(), text()}; }
  Judge judge() { return Judge{text(), text(), static_cast<JudgeKind>(below(4)), senses(), u64()}; }
  Manifest manifest() {
    Manifest m{instance(), text(), {}};
    for (std::uint64_t i = below(3); i > 0; --i) {
      m.entries.push_back(Entry{text(), u64(), static_cast<EntryKind>(below(6)), maybe_text()});
    }
    return m;
  }
  Sealed sealed() { return Sealed{text(), text()}; }

  Ask ask() {
    // Fifteen cases and the default share sixteen draws evenly. A new kind of ask needs both a
    // case and a higher bound; with the bound unchanged its case would not be reached. The other
    // switches over message kinds work the same way.
    switch (below(16)) {
      case 0: return Ask{Ask::Join{text(), judge(), text(), coin() ? std::optional(instance()) : std::nullopt}};
      case 1: return Ask{Ask::TheQuestion{text()}};
      case 2: return Ask{Ask::Next{text(), text(), senses()}};
      case 3: return Ask{Ask::Evidence{text(), text()}};
      case 4: return Ask{Ask::Blob{text(), text()}};
      case 5: return Ask{Ask::Pieces{text(), text()}};
      case 6: return Ask{Ask::Piece{text(), text(), u64(), u32()}};
      case 7: return Ask{Ask::Judge{text(), Judgement{text(), static_cast<Verdict>(below(4)), maybe_text()}}};
      case 8: return Ask{Ask::GiveUp{text(), text()}};
      case 9: return Ask{Ask::Standing{text()}};
      case 10: return Ask{Ask::Listing{text(), manifest()}};
      case 11: return Ask{Ask::Hashing{text(), instance()}};
      case 12: return Ask{Ask::Surveyed{text(), manifest()}};
      case 13: return Ask{Ask::WhoHas{text(), text()}};
      case 14: return Ask{Ask::Peer{text(), text()}};
      default: return Ask{Ask::Annotations{text(), maybe_text(), maybe_text(), maybe_text()}};
    }
  }

  Reply reply() {
    switch (below(15)) {
      case 0: return Reply{Reply::Joined{text(), senses(), text(), u32()}};
      case 1: return Reply{Reply::Question{text(), u32()}};
      case 2:
        return Reply{Reply::Comparison{Lease{text(), text(), text(), text(), u32(), senses(), text(), text(), u64()}}};
      case 3: return Reply{Reply::Wait{text()}};
      case 4: {
        std::vector<Holding> holdings(below(3));
        for (Holding& h : holdings) h = Holding{text(), u64(), text(), sense()};
        return Reply{Reply::Evidence{text(), senses(), value(3), holdings}};
      }
      case 5: return Reply{Reply::Blob{text(), text()}};
      case 6: {
        Chunked c{text(), u64(), {}};
        for (std::uint64_t i = below(3); i > 0; --i) c.pieces.push_back(Piece{text(), u32()});
        return Reply{Reply::Pieces{c}};
      }
      case 7: return Reply{Reply::Piece{text(), u64(), text()}};
      case 8: return Reply{Reply::Recorded{coin()}};
      case 9: return Reply{Reply::Standing{u64(), u64(), u64(), coin()}};
      case 10: {
        Reply::Hashing h;
        for (std::uint64_t i = below(4); i > 0; --i) h.sizes.insert(u64());
        return Reply{h};
      }
      case 11: return Reply{Reply::Gathered{Collapsed{u64(), u64(), u64(), u64(), u64()}}};
      case 12: return Reply{Reply::Held{text(), {instance(), instance()}}};
      case 13: {
        std::vector<AnnotationClaim> items(below(3));
        for (AnnotationClaim& a : items) {
          a = AnnotationClaim{text(), text(), text(), value(2), coin() ? std::optional(u32()) : std::nullopt};
        }
        return Reply{Reply::Annotations{text(), items}};
      }
      default: return Reply{Reply::Refused{text()}};
    }
  }

  Step step() {
    switch (below(6)) {
      case 0: return Step{Step::Begin{text(), text()}};
      case 1: return Step{Step::Knock{text()}};
      case 2: return Step{Step::Offer{text(), sealed()}};
      case 3: return Step{Step::WhatIsOffered{text(), sealed()}};
      case 4: return Step{Step::Await{text()}};
      default: return Step{Step::Peer{text()}};
    }
  }

  Stepped stepped() {
    switch (below(7)) {
      case 0: return Stepped{Stepped::Begun{text(), text()}};
      case 1: return Stepped{Stepped::Answered{text(), text(), text(), text()}};
      case 2: return Stepped{Stepped::Waiting{}};
      case 3: return Stepped{Stepped::Showing{sealed()}};
      case 4: return Stepped{Stepped::Offered{sealed()}};
      case 5: return Stepped{Stepped::Admitted{sealed(), coin() ? std::optional(sealed()) : std::nullopt}};
      default: return Stepped{Stepped::Refused{text()}};
    }
  }

 private:
  std::mt19937_64 rng_;
};

// At 400 rounds each of the sixteen asks comes up about 25 times, and each of the seven stepped
// kinds about 57 times.
constexpr int rounds = 400;

TEST(GeneratedMessages, WriteReadWriteGivesTheSameBytes) {
  Gen g(20261221);
  for (int i = 0; i < rounds; ++i) {
    const Ask ask = g.ask();
    // The result is dereferenced without a check, which relies on Gen producing text that can be
    // written.
    const std::string text = *write_ask(ask);
    json::Read<Ask> a = read_ask_body(text);
    // Stops the test here, because the next lines dereference a. The generated text is printed so
    // that the failing message can be replayed alone.
    ASSERT_TRUE(a.ok()) << text << ": " << a.error().message();
    EXPECT_EQ(*a, ask) << text;
    // Writing again catches differences that the comparison of values lets through, such as the
    // sign of a zero.
    EXPECT_EQ(*write_ask(*a), text);

    const Reply reply = g.reply();
    const std::string reply_text = write_reply(reply);
    json::Read<Reply> r = read_reply_body(reply_text);
    ASSERT_TRUE(r.ok()) << reply_text << ": " << r.error().message();
    EXPECT_EQ(*r, reply) << reply_text;
    EXPECT_EQ(write_reply(*r), reply_text);

    const Step step = g.step();
    const std::string step_text = write_step(step);
    auto s = read_step(step_text);
    // read_step's failure holds the JSON error as a member, hence the second step through error.
    ASSERT_TRUE(s.ok()) << step_text << ": " << s.error().error.message();
    EXPECT_EQ(*s, step);
    EXPECT_EQ(write_step(*s), step_text);

    const Stepped stepped = g.stepped();
    const std::string stepped_text = write_stepped(stepped);
    json::Read<Stepped> p = read_stepped(stepped_text);
    ASSERT_TRUE(p.ok()) << stepped_text << ": " << p.error().message();
    EXPECT_EQ(*p, stepped);
    EXPECT_EQ(write_stepped(*p), stepped_text);
  }
}

}  // namespace
}  // namespace kestrabel::network
