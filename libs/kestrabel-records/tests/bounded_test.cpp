/*
 * Checks two limits on reading JSON into records: how deep the text may nest, and how much memory
 * a read may ask for. The program replaces the global allocation functions with counting ones, so
 * the second test can take the counter before and after one read and compare the difference with
 * the length of the text. Texts are assembled by repeating small pieces, and they are finished
 * before counting starts, so their own cost is not charged to the read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "kestrabel/records/annotation.hpp"
#include "kestrabel/records/command_read.hpp"

// Every allocation of this test program is counted, so that a read can be
// shown to cost memory in proportion to its text.
namespace {
// Only ever grows: frees are not subtracted, so a difference of two loads is the total requested
// in between, not the peak in use.
std::atomic<std::size_t> g_allocated{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocated.fetch_add(size, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhaustion here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  std::abort();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kestrabel::records {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string nested(std::size_t levels) { return repeated("[", levels) + repeated("]", levels); }

TEST(RecordsBoundedReading, NestingLimit) {
  // The command object is the first level: 126 arrays inside it make 127.
  const std::string deepest = R"({"op":"set_composition","composition":)" + nested(126) + "}";
  EXPECT_TRUE(read_command_json(deepest));
  const std::string deeper = R"({"op":"set_composition","composition":)" + nested(127) + "}";
  json::Read<Command> refused = read_command_json(deeper);
  ASSERT_FALSE(refused);
  // The prefix before the arrays is 38 characters, so column 165 = 38 + 127 is the last opening
  // bracket, the one that would start level 128. The read stops there and not at the end of the
  // text.
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded at line 1 column 165");

  // A member passed over still counts, and so does a stored record.
  json::Read<Command> skipped = read_command_json(R"({"op":"note_blind","on":true,"x":)" + nested(127) + "}");
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().text(), "recursion limit exceeded");
  json::Read<AnnotationSubject> stored =
      read_json<AnnotationSubject>(R"({"kind":"candidate","candidate":"c","x":)" + nested(128) + "}", ReadMode::stored);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text(), "recursion limit exceeded");
}

TEST(RecordsBoundedReading, HostileTextsCostMemoryInProportion) {
  const std::string texts[] = {
      R"({"op":"set_card_keys","keys":[)" + repeated(R"("k",)", 50000) + R"("k"]})",
      R"({"op":"add_candidate","candidate":"c","title":")" + std::string(1 << 18, 'x') + R"("})",
      R"({"op":"note_blind","on":true,"x":[)" + repeated("0,", 100000) + "0]}",
      R"({"op":"set_composition","composition":{)" + repeated(R"("a":{},)", 30000) + R"("a":1}})",
  };
  for (const std::string& text : texts) {
    const std::size_t before = g_allocated.load();
    json::Read<Command> read = read_command_json(text);
    const std::size_t cost = g_allocated.load() - before;
    EXPECT_TRUE(read) << read.error().message();
    // The factor is a generous ceiling: the first text is about 200,000 bytes, so its read may
    // request about 25.6 million. Growth with the square of the length would go far beyond that.
    EXPECT_LE(cost, 128 * text.size()) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace kestrabel::records
