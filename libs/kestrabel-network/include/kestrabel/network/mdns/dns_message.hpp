#pragma once

// DNS messages as multicast DNS sends them: the header, questions and the
// three record sections, with the record data of the types the responder
// and querier use (A, AAAA, PTR, SRV, TXT) read into fields and every other
// type kept as its bytes.
//
// Packets come from anyone on the link, so the reader checks every length
// against the packet and refuses, with a text, a name over 255 bytes or with
// a label over 63, a compression pointer that does not point strictly
// before the name that uses it (which rules out loops), the reserved label
// kinds, a record whose data runs past the packet or past its own length,
// and a section count the packet cannot hold. Nothing is read past the end.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::network::mdns {

// Record types used here.
enum RecordType : std::uint16_t {
  TYPE_A = 1,
  TYPE_PTR = 12,
  TYPE_TXT = 16,
  TYPE_AAAA = 28,
  TYPE_SRV = 33,
  TYPE_NSEC = 47,
  TYPE_ANY = 255,
};
inline constexpr std::uint16_t CLASS_IN = 1;

// A domain name as its labels, without the empty root label. Labels are
// bytes; names compare without regard to ASCII letter case.
struct DnsName {
  std::vector<std::string> labels;

  // "a.b.local." with "." and "\" inside a label escaped by "\".
  std::string text() const;
  friend bool operator==(const DnsName&, const DnsName&) = default;
};

// The name of a dotted text ("Host.local." or "Host.local"); "\." keeps a
// dot inside a label. Fails on an empty label, a label over 63 bytes or a
// name over 255 bytes.
Result<DnsName> parse_dns_name(std::string_view text);
bool same_name(const DnsName& a, const DnsName& b);
// Case-folded text, for keys of maps.
std::string name_key(const DnsName& name);

struct SrvData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  DnsName target;
  friend bool operator==(const SrvData&, const SrvData&) = default;
};

// TXT data: its character strings, each at most 255 bytes.
struct TxtData {
  std::vector<std::string> strings;
  friend bool operator==(const TxtData&, const TxtData&) = default;
};

struct RawData {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RawData&, const RawData&) = default;
};

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;
// A, AAAA, PTR (the name pointed to), SRV, TXT, or any other type's bytes.
using RecordData = std::variant<Ipv4Bytes, Ipv6Bytes, DnsName, SrvData, TxtData, RawData>;

struct DnsQuestion {
  DnsName name;
  std::uint16_t type = TYPE_ANY;
  std::uint16_t klass = CLASS_IN;
  bool unicast_response = false;  // the top bit of the class (QU)
  friend bool operator==(const DnsQuestion&, const DnsQuestion&) = default;
};

struct DnsRecord {
  DnsName name;
  std::uint16_t type = 0;
  std::uint16_t klass = CLASS_IN;
  bool cache_flush = false;  // the top bit of the class
  std::uint32_t ttl = 0;
  RecordData data;
  friend bool operator==(const DnsRecord&, const DnsRecord&) = default;
};

struct DnsMessage {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<DnsQuestion> questions;
  std::vector<DnsRecord> answers;
  std::vector<DnsRecord> authorities;
  std::vector<DnsRecord> additionals;

  bool is_response() const { return (flags & 0x8000u) != 0; }
  friend bool operator==(const DnsMessage&, const DnsMessage&) = default;
};

inline constexpr std::uint16_t FLAG_RESPONSE = 0x8000;
inline constexpr std::uint16_t FLAG_AUTHORITATIVE = 0x0400;
inline constexpr std::uint16_t FLAG_TRUNCATED = 0x0200;

// The largest packet either side writes or reads.
inline constexpr std::size_t MAX_PACKET = 9000;

Result<DnsMessage> read_dns_message(std::span<const std::uint8_t> packet);
// Names compressed against earlier names of the message. Fails when a TXT
// string is over 255 bytes or the data of one record is over 65,535.
Result<std::vector<std::uint8_t>> write_dns_message(const DnsMessage& message);

// The record's data in wire form without compression, for comparing
// records (the probe tie-break orders records by these bytes).
std::vector<std::uint8_t> record_data_bytes(const DnsRecord& record);

}  // namespace kestrabel::network::mdns
