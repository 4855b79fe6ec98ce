/*
 * Converts between raw DNS packets and DnsMessage values, and handles names as text and as
 * comparison keys. Reading runs a single Reader through the header, the questions and the three
 * record sections in packet order, and the first failure ends it. Writing goes the same way with
 * one Writer, whose table of name suffixes lasts for the whole message so that later names can
 * point at earlier ones. Names are matched through name_key, both for that table and in same_name,
 * so ASCII case does not count.
 */
#include "kestrabel/network/mdns/dns_message.hpp"
#include "kestrabel/foundation/ascii.hpp"

#include <map>
#include <optional>

namespace kestrabel::network::mdns {

namespace {

constexpr std::size_t MAX_NAME = 255;  // wire bytes, root label included
// A length byte has six bits for the size, since its top two bits mark the kind of label.
constexpr std::size_t MAX_LABEL = 63;

// A bounded reader over the whole packet; names may point anywhere before
// themselves, so it always keeps the whole packet at hand.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> packet) : packet_(packet) {}

  std::size_t at() const { return at_; }
  // Relies on at_ never passing the end, or the unsigned subtraction would wrap to a huge count.
  // The reads keep this by checking before they advance.
  std::size_t left() const { return packet_.size() - at_; }

  Result<std::uint8_t> u8() {
    if (left() < 1) return fail("the packet ends inside a field");
    return packet_[at_++];
  }
  Result<std::uint16_t> u16() {
    if (left() < 2) return fail("the packet ends inside a field");
    // Network order, high byte first: 0x01 0x02 reads as 258.
    const auto v = static_cast<std::uint16_t>((packet_[at_] << 8) | packet_[at_ + 1]);
    at_ += 2;
    return v;
  }
  Result<std::uint32_t> u32() {
    if (left() < 4) return fail("the packet ends inside a field");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | packet_[at_++];
    return v;
  }
  // The span points into the packet, so callers copy what they want to keep.
  Result<std::span<const std::uint8_t>> bytes(std::size_t n) {
    if (left() < n) return fail("the packet ends inside a field");
    auto s = packet_.subspan(at_, n);
    at_ += n;
    return s;
  }

  // A name at the current position, which moves past the name's own bytes
  // (up to and including the first pointer). Each pointer must lead strictly
  // before the label that holds it, so every jump goes backwards and the
  // walk ends.
  Result<DnsName> name() {
    DnsName out;
    std::size_t pos = at_;
    // Counts every label with its length byte, across jumps too: "host.local" takes 1 + 5 + 6 =
    // 12. This caps the size of a name however its pointers are arranged.
    std::size_t wire_length = 1;  // the root label
    bool jumped = false;
    std::size_t limit = pos;  // a pointer must lead below this
    while (true) {
      if (pos >= packet_.size()) return fail("the packet ends inside a name");
      const std::uint8_t len = packet_[pos];
      if ((len & 0xC0u) == 0xC0u) {
        if (pos + 1 >= packet_.size()) return fail("the packet ends inside a name");
        // The target is 14 bits wide, counted from the start of the packet: 0xC0 0x0C gives 12,
        // the first byte after the header.
        const std::size_t target = (static_cast<std::size_t>(len & 0x3Fu) << 8) | packet_[pos + 1];
        // The limit starts at the name's first byte and drops to each target in turn. A name that
        // starts at 40 may point to 39 or lower, and after a jump to 20 only to 19 or lower.
        if (target >= limit) return fail("a name points forwards or at itself");
        // Only the first pointer sets where reading resumes, just past its two bytes; later ones
        // lie in parts of the packet that come earlier.
        if (!jumped) at_ = pos + 2;
        jumped = true;
        pos = target;
        limit = target;
        continue;
      }
      if ((len & 0xC0u) != 0) return fail("a name uses a reserved label kind");
      if (len == 0) {
        if (!jumped) at_ = pos + 1;
        return out;
      }
      if (pos + 1 + len > packet_.size()) return fail("the packet ends inside a name");
      wire_length += 1u + len;
      if (wire_length > MAX_NAME) return fail("a name is longer than 255 bytes");
      out.labels.emplace_back(reinterpret_cast<const char*>(packet_.data() + pos + 1), len);
      pos += 1u + len;
    }
  }

  void seek(std::size_t to) { at_ = to; }

 private:
  std::span<const std::uint8_t> packet_;
  std::size_t at_ = 0;
};

Result<DnsQuestion> read_question(Reader& r) {
  DnsQuestion q;
  KESTRABEL_TRY(q.name, r.name());
  KESTRABEL_TRY(q.type, r.u16());
  KESTRABEL_TRY(auto klass, r.u16());
  // In mDNS the top bit of a question's class asks for a unicast answer. 0x8001 splits into that
  // flag and class 1.
  q.unicast_response = (klass & 0x8000u) != 0;
  q.klass = static_cast<std::uint16_t>(klass & 0x7FFFu);
  return q;
}

Result<DnsRecord> read_record(Reader& r) {
  DnsRecord rec;
  KESTRABEL_TRY(rec.name, r.name());
  KESTRABEL_TRY(rec.type, r.u16());
  KESTRABEL_TRY(auto klass, r.u16());
  // In a record the same bit is the mDNS cache-flush flag, so it is taken out of the class here as
  // well.
  rec.cache_flush = (klass & 0x8000u) != 0;
  rec.klass = static_cast<std::uint16_t>(klass & 0x7FFFu);
  KESTRABEL_TRY(rec.ttl, r.u32());
  KESTRABEL_TRY(auto length, r.u16());
  // Makes sure end lies inside the packet before anything below is measured against it.
  if (r.left() < length) return fail("a record's data runs past the packet");
  const std::size_t start = r.at();
  const std::size_t end = start + length;
  // Names are read against the whole packet, not the record, so the types that hold one compare
  // the final position with the declared length.
  auto fits = [&]() -> Result<void> {
    if (r.at() != end) return fail("a record's data does not match its length");
    return {};
  };
  switch (rec.type) {
    case TYPE_A: {
      if (length != 4) return fail("an address record of the wrong length");
      KESTRABEL_TRY(auto b, r.bytes(4));
      Ipv4Bytes a{};
      std::copy(b.begin(), b.end(), a.begin());
      rec.data = a;
      break;
    }
    case TYPE_AAAA: {
      if (length != 16) return fail("an address record of the wrong length");
      KESTRABEL_TRY(auto b, r.bytes(16));
      Ipv6Bytes a{};
      std::copy(b.begin(), b.end(), a.begin());
      rec.data = a;
      break;
    }
    case TYPE_PTR: {
      KESTRABEL_TRY(auto n, r.name());
      if (r.at() > end) return fail("a record's data runs past its length");
      KESTRABEL_TRY_VOID(fits());
      rec.data = std::move(n);
      break;
    }
    case TYPE_SRV: {
      // Three 16-bit fields take 6 bytes and the shortest name, the root, takes 1.
      if (length < 7) return fail("a service record too short for its fields");
      SrvData s;
      KESTRABEL_TRY(s.priority, r.u16());
      KESTRABEL_TRY(s.weight, r.u16());
      KESTRABEL_TRY(s.port, r.u16());
      KESTRABEL_TRY(s.target, r.name());
      if (r.at() > end) return fail("a record's data runs past its length");
      KESTRABEL_TRY_VOID(fits());
      rec.data = std::move(s);
      break;
    }
    case TYPE_TXT: {
      TxtData t;
      // Each string is a length byte and that many bytes. Empty strings are kept as entries, and a
      // record of length 0 gives no strings at all.
      while (r.at() < end) {
        KESTRABEL_TRY(auto n, r.u8());
        // The position is already past the length byte, so a string of 5 needs 6 bytes of the
        // record in all.
        if (r.at() + n > end) return fail("a text string runs past its record");
        KESTRABEL_TRY(auto b, r.bytes(n));
        t.strings.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
      }
      rec.data = std::move(t);
      break;
    }
    default: {
      // Other types are kept as they came; a compressed name inside them is not expanded.
      KESTRABEL_TRY(auto b, r.bytes(length));
      rec.data = RawData{std::vector<std::uint8_t>(b.begin(), b.end())};
      break;
    }
  }
  return rec;
}

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
  }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Overwrites two bytes that were written earlier, so both must already exist.
  void set_u16(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<std::uint8_t>(v >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(v);
  }
  std::size_t size() const { return out_.size(); }

  // Each suffix of a name is written once; later names point at it while
  // its offset fits in 14 bits.
  void name(const DnsName& n, bool compress = true) {
    // Goes from the whole name to ever shorter endings. If "a.local" was written at offset 12,
    // "local" is known at 14, so "b.local" becomes the label b and the pointer 0xC00E.
    for (std::size_t i = 0; i < n.labels.size(); ++i) {
      std::string key;
      // The key ignores ASCII case, so a name that differs only in case is replaced by a pointer
      // and reads back in the spelling written first.
      for (std::size_t j = i; j < n.labels.size(); ++j) key += name_key(DnsName{{n.labels[j]}}) + '\0';
      if (compress) {
        if (auto it = suffixes_.find(key); it != suffixes_.end()) {
          u16(static_cast<std::uint16_t>(0xC000u | it->second));
          // A pointer ends a name, so no root byte may follow it.
          return;
        }
        // Noted before the label is written, so the offset is that of its length byte, where a
        // reader has to land.
        if (out_.size() < 0x3FFFu) suffixes_.emplace(key, out_.size());
      }
      const std::string& label = n.labels[i];
      u8(static_cast<std::uint8_t>(label.size()));
      out_.insert(out_.end(), label.begin(), label.end());
    }
    u8(0);
  }

  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
  std::map<std::string, std::size_t> suffixes_;
};

// Must pass before Writer::name, which writes label sizes unchecked into one byte. An empty label
// would read as the end of the name, and one of 64 bytes or more would set the bits that mark
// other label kinds.
bool name_fits(const DnsName& n) {
  std::size_t length = 1;
  for (const auto& l : n.labels) {
    if (l.empty() || l.size() > MAX_LABEL) return false;
    length += 1 + l.size();
  }
  return length <= MAX_NAME;
}

// The layout follows the alternative held in data, not rec.type, so whoever builds a record must
// keep the two in step. The length field is left to the caller.
Result<void> write_data(Writer& w, const DnsRecord& rec, bool compress) {
  return std::visit(
      [&](const auto& d) -> Result<void> {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, Ipv4Bytes> || std::is_same_v<T, Ipv6Bytes>) {
          w.bytes(d);
        } else if constexpr (std::is_same_v<T, DnsName>) {
          if (!name_fits(d)) return fail("a name does not fit a DNS message");
          w.name(d, compress);
        } else if constexpr (std::is_same_v<T, SrvData>) {
          if (!name_fits(d.target)) return fail("a name does not fit a DNS message");
          w.u16(d.priority);
          w.u16(d.weight);
          w.u16(d.port);
          w.name(d.target, compress);
        } else if constexpr (std::is_same_v<T, TxtData>) {
          if (d.strings.empty()) w.u8(0);  // an empty TXT holds one empty string
          for (const auto& s : d.strings) {
            if (s.size() > 255) return fail("a text string is longer than 255 bytes");
            w.u8(static_cast<std::uint8_t>(s.size()));
            w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
          }
        } else {
          w.bytes(d.bytes);
        }
        return {};
      },
      rec.data);
}

Result<void> write_record(Writer& w, const DnsRecord& rec) {
  if (!name_fits(rec.name)) return fail("a name does not fit a DNS message");
  w.name(rec.name);
  w.u16(rec.type);
  w.u16(static_cast<std::uint16_t>(rec.klass | (rec.cache_flush ? 0x8000u : 0u)));
  w.u32(rec.ttl);
  const std::size_t length_at = w.size();
  // Holds the place of the length, which is not known until the data is written, since compression
  // may shorten its names.
  w.u16(0);
  KESTRABEL_TRY_VOID(write_data(w, rec, true));
  // The field's own two bytes do not count. With the field at 40 and the end at 44, the length is
  // 2, as for a PTR whose name is a single pointer.
  const std::size_t length = w.size() - length_at - 2;
  if (length > 0xFFFFu) return fail("a record's data is longer than 65,535 bytes");
  w.set_u16(length_at, static_cast<std::uint16_t>(length));
  return {};
}

}  // namespace

// Every label ends in a dot, and dots or backslashes inside a label get a backslash so that they
// do not read as separators. The labels "a.b" and "local" give "a\.b.local.", and the root gives
// ".".
std::string DnsName::text() const {
  std::string out;
  for (const auto& label : labels) {
    for (char c : label) {
      if (c == '.' || c == '\\') out += '\\';
      out += c;
    }
    out += '.';
  }
  if (out.empty()) out = ".";
  return out;
}

// A backslash makes the next character part of the label, whatever it is; one at the very end
// stands for itself. The final dot is optional, so "host.local" and "host.local." give the same
// name.
Result<DnsName> parse_dns_name(std::string_view text) {
  DnsName name;
  std::string label;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      label += text[++i];
      any = true;
    } else if (c == '.') {
      if (label.empty()) return fail("a name has an empty label");
      name.labels.push_back(std::move(label));
      // A moved-from string has no guaranteed content, so it is emptied before the next label.
      label.clear();
      any = false;
    } else {
      label += c;
      any = true;
    }
  }
  // Picks up a last label that no dot has closed.
  if (any) name.labels.push_back(std::move(label));
  if (!name_fits(name)) return fail("a name does not fit a DNS message");
  return name;
}

// Each label is closed with a zero byte, so one label "a.b" and the two labels "a" and "b" give
// different keys. Only ASCII letters are lowered; other bytes must match exactly.
std::string name_key(const DnsName& name) {
  std::string out;
  for (const auto& label : name.labels) {
    for (char c : label) out += ascii_lower(c);
    out += '\0';
  }
  return out;
}

bool same_name(const DnsName& a, const DnsName& b) { return name_key(a) == name_key(b); }

Result<DnsMessage> read_dns_message(std::span<const std::uint8_t> packet) {
  if (packet.size() > MAX_PACKET) return fail("the packet is longer than a DNS message may be");
  Reader r(packet);
  DnsMessage m;
  if (packet.size() < 12) return fail("the packet is shorter than a DNS header");
  KESTRABEL_TRY(m.id, r.u16());
  KESTRABEL_TRY(m.flags, r.u16());
  std::array<std::uint16_t, 4> counts{};
  for (auto& c : counts) {
    KESTRABEL_TRY(c, r.u16());
  }
  // A question takes at least 5 bytes and a record at least 11, so counts
  // the packet cannot hold are refused before anything is reserved.
  const std::size_t least = std::size_t{counts[0]} * 5 + (std::size_t{counts[1]} + counts[2] + counts[3]) * 11;
  // The 5 bytes are a root name, type and class; the 11 add a TTL and a length. One question and
  // two records need at least 5 + 22 = 27 bytes after the header.
  if (least > r.left()) return fail("the packet is too short for its section counts");
  m.questions.reserve(counts[0]);
  for (std::uint16_t i = 0; i < counts[0]; ++i) {
    KESTRABEL_TRY(auto q, read_question(r));
    m.questions.push_back(std::move(q));
  }
  std::vector<DnsRecord>* sections[] = {&m.answers, &m.authorities, &m.additionals};
  // The three sections follow in the order of their counts, which start at index 1 because index 0
  // counts the questions.
  for (int s = 0; s < 3; ++s) {
    sections[s]->reserve(counts[static_cast<std::size_t>(s) + 1]);
    for (std::uint16_t i = 0; i < counts[static_cast<std::size_t>(s) + 1]; ++i) {
      KESTRABEL_TRY(auto rec, read_record(r));
      sections[s]->push_back(std::move(rec));
    }
  }
  return m;
}

Result<std::vector<std::uint8_t>> write_dns_message(const DnsMessage& m) {
  // Each count is a 16-bit header field, and the casts below would silently cut a larger one.
  if (m.questions.size() > 0xFFFF || m.answers.size() > 0xFFFF || m.authorities.size() > 0xFFFF ||
      m.additionals.size() > 0xFFFF) {
    return fail("too many records for one DNS message");
  }
  Writer w;
  w.u16(m.id);
  w.u16(m.flags);
  w.u16(static_cast<std::uint16_t>(m.questions.size()));
  w.u16(static_cast<std::uint16_t>(m.answers.size()));
  w.u16(static_cast<std::uint16_t>(m.authorities.size()));
  w.u16(static_cast<std::uint16_t>(m.additionals.size()));
  // Written in the order the reader expects. Question names go in first, so records about the same
  // name can point back at them.
  for (const auto& q : m.questions) {
    if (!name_fits(q.name)) return fail("a name does not fit a DNS message");
    w.name(q.name);
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>(q.klass | (q.unicast_response ? 0x8000u : 0u)));
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
    for (const auto& rec : *section) KESTRABEL_TRY_VOID(write_record(w, rec));
  }
  return w.take();
}

// A new Writer with compression off writes parsed names out in full, so the result does not depend
// on where the record stood in a message. The length field is not part of it.
std::vector<std::uint8_t> record_data_bytes(const DnsRecord& record) {
  Writer w;
  (void)write_data(w, record, false);
  return w.take();
}

}  // namespace kestrabel::network::mdns
