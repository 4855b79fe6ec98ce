/*
 * DNS packets are written, read back and deliberately broken, to fix what the codec accepts. One
 * test sends a message with several kinds of record through write_dns_message and read_dns_message
 * and expects an equal one; another covers how names are parsed, printed and compared. The
 * malformed packets are put together byte by byte from header(), a name and a fixed tail, because
 * the writer should not have to produce them. Names in them start at offset 12, right after the
 * header, which is what the pointer values refer to.
 */
#include "kestrabel/network/mdns/dns_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrabel::network::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The result is used unchecked, so only valid names may be passed; the refusals call
// parse_dns_name directly.
DnsName name(std::string_view text) { return *parse_dns_name(text); }

// Only the low byte of each count is written, so counts up to 255 can be given. The id and the
// last two counts stay zero.
Bytes header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an) {
  return {0, 0, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags), 0, static_cast<std::uint8_t>(qd),
          0, static_cast<std::uint8_t>(an), 0, 0, 0, 0};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DnsMessage, WritesCompressedAndReadsBackEveryRecordKind) {
  DnsMessage m;
  m.id = 7;
  m.flags = FLAG_RESPONSE | FLAG_AUTHORITATIVE;
  m.questions.push_back({name("_kestrabel._tcp.local."), TYPE_PTR, CLASS_IN, true});
  const DnsName instance = name("ABCD1234._kestrabel._tcp.local.");
  const DnsName host = name("ABCD1234.local.");
  m.answers.push_back({name("_kestrabel._tcp.local."), TYPE_PTR, CLASS_IN, false, 4500, instance});
  m.answers.push_back({instance, TYPE_SRV, CLASS_IN, true, 120, SrvData{0, 0, 40123, host}});
  m.answers.push_back({instance, TYPE_TXT, CLASS_IN, true, 4500, TxtData{{"h=ABCD1234", "flag"}}});
  m.additionals.push_back({host, TYPE_A, CLASS_IN, true, 120, Ipv4Bytes{10, 0, 0, 2}});
  Ipv6Bytes v6{};
  v6[0] = 0xfd;
  v6[15] = 5;
  m.additionals.push_back({host, TYPE_AAAA, CLASS_IN, true, 120, v6});
  // This type is carried as raw bytes, which must come back exactly as they were given.
  m.additionals.push_back({host, TYPE_NSEC, CLASS_IN, true, 120, RawData{{0xc0, 0x0c, 0, 1, 0x40}}});

  auto bytes = write_dns_message(m);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // "_kestrabel._tcp.local." is written once; every later use points at it.
  const std::string text(bytes->begin(), bytes->end());
  // The first and the last occurrence being at the same place means there is only one.
  EXPECT_EQ(text.find("_kestrabel"), text.rfind("_kestrabel"));
  auto back = read_dns_message(*bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(instance.text(), "ABCD1234._kestrabel._tcp.local.");
}

TEST(DnsMessage, NamesKeepEscapedDotsAndCompareWithoutCase) {
  const DnsName n = name("My\\.Box._kestrabel._tcp.local.");
  // The escaped dot belongs to the first label and does not split it, and text() puts the
  // backslash back.
  ASSERT_EQ(n.labels.size(), 4u);
  EXPECT_EQ(n.labels[0], "My.Box");
  EXPECT_EQ(n.text(), "My\\.Box._kestrabel._tcp.local.");
  // The closing dot is optional, and letter case does not count.
  EXPECT_TRUE(same_name(name("abcd.LOCAL."), name("ABCD.local")));
  EXPECT_FALSE(parse_dns_name("a..local.").ok());
  // A label can hold 63 bytes at most, so 64 is the first length refused.
  EXPECT_FALSE(parse_dns_name(std::string(64, 'x') + ".local.").ok());
}

TEST(DnsMessage, RefusesMalformedPackets) {
  const Bytes question_tail = {0, 1, 0, 1};
  const Bytes a_record_head = {0, 1, 0, 1, 0, 0, 0, 120};
  Bytes long_chain = header(0, 1, 0);
  // Names of 63-byte labels chained by pointers back to earlier ones, until
  // the name passes 255 bytes.
  for (int i = 0; i < 5; ++i) {
    // Each label is legal alone, but five of them take 5 * 64 = 320 bytes with their length bytes,
    // so only the limit on the whole name can refuse this.
    long_chain.push_back(63);
    long_chain.insert(long_chain.end(), 63, 'a');
  }
  long_chain.push_back(0);
  long_chain = long_chain + question_tail;
  struct Case {
    const char* what;
    Bytes packet;
  };
  // Pointers may only lead backwards, which is what keeps a reader from looping. Lengths are held
  // to the record and not just to the packet: in "name past its record" the data is 2 bytes long
  // while the label needs 4, though the packet does contain them.
  const std::vector<Case> cases = {
      {"short header", {0, 0, 0}},
      {"pointer to itself", header(0, 1, 0) + Bytes{0xc0, 12} + question_tail},
      {"pointer forwards", header(0, 1, 0) + Bytes{0xc0, 14, 0} + question_tail},
      {"pointer loop", header(0, 2, 0) + Bytes{1, 'a', 0xc0, 16} + question_tail + Bytes{1, 'b', 0xc0, 12} + question_tail},
      {"reserved label kind", header(0, 1, 0) + Bytes{0x40, 0} + question_tail},
      {"name past the end", header(0, 1, 0) + Bytes{5, 'a', 'b'}},
      {"name over 255 bytes", long_chain},
      {"counts the packet cannot hold", header(0, 200, 0) + Bytes{0, 0, 1, 0, 1}},
      {"record data past the packet", header(FLAG_RESPONSE, 0, 1) + Bytes{0} + a_record_head + Bytes{0, 4, 10, 0}},
      {"address of the wrong length", header(FLAG_RESPONSE, 0, 1) + Bytes{0} + a_record_head + Bytes{0, 3, 10, 0, 0}},
      {"text string past its record",
       header(FLAG_RESPONSE, 0, 1) + Bytes{0, 0, 16, 0, 1, 0, 0, 0, 120, 0, 3, 5, 'a', 'b'}},
      {"name past its record",
       header(FLAG_RESPONSE, 0, 1) + Bytes{0, 0, 12, 0, 1, 0, 0, 0, 120, 0, 2, 3, 'a', 'b', 'c', 0}},
      {"truncated record header", header(FLAG_RESPONSE, 0, 1) + Bytes{0, 0, 1, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_dns_message(c.packet).ok()) << c.what;
  }
  // A backwards pointer to an earlier name reads.
  const Bytes good = header(0, 2, 0) + Bytes{1, 'a', 0} + question_tail + Bytes{1, 'b', 0xc0, 12} + question_tail;
  auto m = read_dns_message(good);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->questions[1].name.text(), "b.a.");
}

}  // namespace
}  // namespace kestrabel::network::mdns
