/*
 * Fixes the exact bytes the JSON writer produces for strings, numbers, records and free values,
 * and checks that they survive being read back. Most tests feed a Writer through its calls and
 * compare its text; the float tests call the formatting functions directly. Records keep the order
 * of the member calls, while values written whole come out sorted with repeats dropped. The last
 * test covers the length estimate for a list, which is given the same per-item callback that
 * writes the real text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::json {
namespace {

TEST(JsonWrite, StringsEscapeOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x07\x1f", R"("\u0001\u0007\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"/\x7F\xC3\xA9\xF0\x9F\x98\x80", "\"/\x7F\xC3\xA9\xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.string(c.raw);
    EXPECT_EQ(w.text(), c.written);
  }
}

TEST(JsonWrite, LongStringsEscapeEachSpecialByteWhereverItStands) {
  // The last three entries pass through unescaped. They catch a wide scan that flags too much: a
  // space is the first byte above the controls, 0x7F ends the ASCII range, and the two bytes of
  // \xC3\xA9 have their high bit set.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"},
      {"\x1F", "\\u001f"}, {"\x7F", "\x7F"}, {"\xC3\xA9", "\xC3\xA9"}, {" ", " "},
  };
  for (std::size_t at = 0; at < 160; ++at) {
    for (const auto& [raw, written] : specials) {
      const std::string before(at, 'a');
      const std::string after(159 - at, 'b');
      Writer w;
      w.string(before + raw + after);
      EXPECT_EQ(w.text(), "\"" + before + written + after + "\"") << at;
    }
  }
}

// Escapes every few bytes and runs of every length around the writer's
// buffer, against escaping one byte at a time.
TEST(JsonWrite, TextsOfManyEscapesAndLongRunsAreWrittenWhole) {
  // The reference encoder is kept free of runs and buffers, so a mistake in the writer's block
  // handling is unlikely to be repeated here.
  auto one_by_one = [](const std::string& raw) {
    std::string out = "\"";
    for (char ch : raw) {
      // Where char is signed, a byte of 0x80 or more would be negative and pass the c < 0x20 test,
      // so the comparison is made on the unsigned value.
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20 && c != '\b' && c != '\t' && c != '\f' && c != '\r') {
        // The high half of the byte picks the first digit and the low half the second: 0x01 gives
        // "01".
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else if (c < 0x20) {
        // By this branch just \b, \t, \f and \r remain below 0x20, so the final 'f' : 'r' choice
        // is complete.
        out += '\\';
        out += c == '\b' ? 'b' : c == '\t' ? 't' : c == '\f' ? 'f' : 'r';
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  const std::size_t runs[] = {0, 1, 5, 18, 84, 250, 499, 505, 506, 507, 511, 512, 1000, 4097};
  const std::string specials = std::string("\n\"\\\x01\t", 5) + std::string(1, '\0');
  for (std::size_t run : runs) {
    std::string raw;
    // Adding k % 3 makes a run entry of 505 produce runs of 505, 506 and 507 bytes, so escapes
    // land at shifting places. The body runs at least once, so the 4097 entry gives one long run
    // followed by a single newline.
    for (std::size_t k = 0; raw.size() < 3000; ++k) {
      raw += std::string(run + k % 3, static_cast<char>('a' + k % 26));
      raw += specials[k % specials.size()];
    }
    Writer w;
    w.string(raw);
    EXPECT_EQ(w.text(), one_by_one(raw)) << run;
  }
}

TEST(JsonWrite, Float64ShortestDigitsAndNotation) {
  struct Case {
    double value;
    std::string written;
  };
  // Fixed notation covers magnitudes from 1e-5 up to, but not including, 1e16; outside that an
  // exponent is used, with an explicit plus when positive. Whole numbers keep ".0", so they read
  // back as floating and not as integers. NaN and the infinities have no JSON spelling and become
  // null.
  const Case cases[] = {
      {2.0, "2.0"},
      {100.0, "100.0"},
      {120.0, "120.0"},
      {0.25, "0.25"},
      {0.001, "0.001"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {2.5e-7, "2.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.written) << c.written;
  }
}

TEST(JsonWrite, Float32AtItsOwnWidth) {
  struct Case {
    float value;
    std::string written;
  };
  // Digits are the shortest that identify the float, not its double value: 0.1f widened to double
  // would print 0.10000000149011612. The range for fixed notation differs from the 64-bit one,
  // with 1e-6 still fixed and 1e13 already in exponent form.
  const Case cases[] = {
      {0.1f, "0.1"},
      {2.0f, "2.0"},
      {-0.0f, "-0.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {16777216.0f, "16777216.0"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e+38"},
      {0.3f, "0.3"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.written) << c.written;
  }
}

TEST(JsonWrite, IntegersInFull) {
  Writer w;
  w.begin_array();
  w.unsigned_integer(0);
  // The largest unsigned and smallest signed values are beyond what a digit loop over a signed
  // type or a plain negation can handle, and a detour through double would lose the last digits.
  // The commas come from the writer itself.
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.signed_integer(std::numeric_limits<std::int64_t>::min());
  w.signed_integer(-1);
  w.unsigned_integer(std::numeric_limits<std::uint32_t>::max());
  w.end_array();
  EXPECT_EQ(w.text(), "[0,18446744073709551615,-9223372036854775808,-1,4294967295]");
}

TEST(JsonWrite, RecordsAreCompactWithEveryMemberInOrder) {
  Writer w;
  w.begin_object();
  w.member("op", "update");
  // An empty optional is written as null and its name is kept, so a record has the same members
  // whatever its contents.
  w.member("subtitle", std::optional<std::string>());
  w.member("list", std::vector<std::uint64_t>{});
  w.member("pairs", std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", false}});
  // The optional holds a value here, but the NaN inside still ends up as null, the same text as an
  // empty one.
  w.member("score", std::optional<double>(std::nan("")));
  // key writes the name alone and leaves the value to the next call, which is how a nested object
  // gets into a record.
  w.key("nested");
  w.begin_object();
  w.end_object();
  w.member("last", true);
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"op":"update","subtitle":null,"list":[],"pairs":[["a",true],["b",false]],)"
            R"("score":null,"nested":{},"last":true})");
}

TEST(JsonWrite, FreeValuesSortMembersByBytesAndKeepTheLastOfARepeat) {
  struct Case {
    std::string read;
    std::string written;
  };
  // Names compare byte by byte, so "B" (0x42) comes before "a" (0x61), and a prefix comes before
  // the longer name. Sorting reaches objects nested in lists and in other objects. Numbers are
  // formatted anew, so 1e21 becomes 1e+21.
  const Case cases[] = {
      {R"({"title":1,"subtitle":2,"attributes":3})", R"({"attributes":3,"subtitle":2,"title":1})"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"a":1,"B":2,"ab":3,"":4})", R"({"":4,"B":2,"a":1,"ab":3})"},
      {R"([{"z":{"y":1,"x":[{"q":0,"p":0}]}}])", R"([{"z":{"x":[{"p":0,"q":0}],"y":1}}])"},
      {R"({"n":2.0,"u":2,"s":-2,"f":1e21,"e":0.00001,"m":1e-6})",
       R"({"e":0.00001,"f":1e+21,"m":1e-6,"n":2.0,"s":-2,"u":2})"},
      {"{}", "{}"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.read);
    ASSERT_TRUE(v.ok()) << c.read;
    Writer w;
    w.value(*v);
    EXPECT_EQ(w.text(), c.written) << c.read;
  }
}

TEST(JsonWrite, WriteReadWriteGivesIdenticalBytes) {
  const std::string texts[] = {
      R"({"a":[1,-2,3.5,1e+100,-0.0,0.0,18446744073709551615,-9223372036854775808],"b":"\u0001\"\\/\n"})",
      R"([null,true,false,"",{},[],[[[]]],{"k":{"k":{"k":null}}}])",
      R"({"x":1.7976931348623157e+308,"y":5e-324,"z":0.1})",
  };
  for (const auto& text : texts) {
    auto first = parse(text);
    ASSERT_TRUE(first.ok()) << text;
    const std::string once = to_json(*first);
    auto second = parse(once);
    ASSERT_TRUE(second.ok()) << once;
    // Comparing text also catches a lost sign on -0.0, which a floating-point comparison would
    // accept as equal to 0.0.
    EXPECT_EQ(to_json(*second), once);
    // Writing a value sorts its members and drops repeats, so what is read back is compared with
    // the canonical form, not with the first value as read.
    EXPECT_EQ(*second, first->canonical());
  }
}

TEST(JsonWrite, ListLengthEstimateCoversAnEvenListAndIgnoresOneHugeItem) {
  auto write_one = [](Writer& w, const std::string& s) { w.string(s); };
  auto text_length = [&](const std::vector<std::string>& items) {
    Writer w;
    w.begin_array();
    for (const auto& item : items) write_one(w, item);
    w.end_array();
    return w.text().size();
  };
  // For this short list of 64 items the expected estimate is 0.
  EXPECT_EQ(list_length_estimate(std::vector<std::string>(64, "abc"), write_one), 0u);

  std::vector<std::string> even(10000, std::string(100, 'x'));
  const std::size_t even_length = text_length(even);
  // Each item takes 102 bytes with its quotes, and 9,999 commas and two brackets bring the text to
  // 1,030,001 bytes. The estimate must reach that and stay within 1,545,000, about half as much
  // again.
  EXPECT_GE(list_length_estimate(even, write_one), even_length);
  EXPECT_LE(list_length_estimate(even, write_one), even_length / 2 * 3);

  std::vector<std::string> one_huge = even;
  one_huge[0] = std::string(50'000'000, 'y');  // the first item is always among those sampled
  // The same ceiling holds although the real text now exceeds 50 million bytes, so the estimate is
  // not an upper bound on the length. Scaling up a plain average of the sample would let the one
  // huge item inflate the result.
  EXPECT_LE(list_length_estimate(one_huge, write_one), even_length / 2 * 3);
}

}  // namespace
}  // namespace kestrabel::json
