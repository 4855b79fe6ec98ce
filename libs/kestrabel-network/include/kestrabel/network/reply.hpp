#pragma once

// Reply: the host's answer to one Ask, and the welcome sealed into an
// admission. One JSON object internally tagged by "reply", the variant's
// fields after the tag in declared order, every key written; written
// compactly by the one writer (the same bytes into a buffer to be sealed and
// as a plain answer body).
//
// Reading follows the rules of every tagged wire message: a whole body or a
// value inside an enclosing record read from the same text (which then
// shares the nesting budget), the tag anywhere among the members, the other
// members buffered, then matched to the variant's fields. Refusals of the
// text carry " at line L column C"; refusals of the fields of a whole body
// carry none.
//
// The variants, in index order (reply_tags() holds the tag texts):
//   0 joined, 1 question, 2 comparison, 3 wait, 4 evidence, 5 blob,
//   6 pieces, 7 piece, 8 recorded, 9 standing, 10 hashing, 11 gathered,
//   12 held, 13 annotations, 14 refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/network/wire_records.hpp"
#include "kestrabel/records/chunked.hpp"

namespace kestrabel::network {

// One pair leased to one judge.
struct Lease {
  std::string id;
  std::string left;   // candidate id
  std::string right;  // candidate id
  std::string criterion;
  std::uint32_t criterion_version = 0;
  std::vector<Sense> slice;
  std::string judge;
  std::string judged_as;
  std::uint64_t expected_gain = 0;

  friend bool operator==(const Lease&, const Lease&) = default;
};

// One file the host holds as evidence for a candidate.
struct Holding {
  std::string hash;
  std::uint64_t size = 0;
  std::string called;
  Sense sense = Sense::Files;

  friend bool operator==(const Holding&, const Holding&) = default;
};

// One content-defined piece of a large file, and a large file described by
// its pieces in file order: the records' own types.
using Piece = records::Piece;
using Chunked = records::Chunked;

// The summary of files gathered across machines.
struct Collapsed {
  std::uint64_t machines = 0;
  std::uint64_t files = 0;
  std::uint64_t distinct = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t bytes_saved = 0;

  friend bool operator==(const Collapsed&, const Collapsed&) = default;
};

// One current annotation. `locus` is a free value (objects in ascending key
// order), null included; `criterion_version` is written as null when absent
// and may be left out of the object or off the end of the array on reading.
struct AnnotationClaim {
  std::string id;
  std::string author;
  std::string note;
  json::Value locus;
  std::optional<std::uint32_t> criterion_version;

  friend bool operator==(const AnnotationClaim&, const AnnotationClaim&) = default;
};

namespace reply_fields {
// The first alternative is defined outside Reply so that its default member
// initialisers are usable where the variant is declared (Reply is then
// default-constructible).
struct Joined {
  std::string token;
  std::vector<Sense> senses;
  std::string criterion;
  std::uint32_t criterion_version = 0;
  friend bool operator==(const Joined&, const Joined&) = default;
};
}  // namespace reply_fields

struct Reply {
  using Joined = reply_fields::Joined;
  struct Question {
    std::string criterion;
    std::uint32_t criterion_version = 0;
    friend bool operator==(const Question&, const Question&) = default;
  };
  struct Comparison {
    Lease lease;
    friend bool operator==(const Comparison&, const Comparison&) = default;
  };
  struct Wait {
    std::string because;
    friend bool operator==(const Wait&, const Wait&) = default;
  };
  struct Evidence {
    std::string of;
    std::vector<Sense> slice;
    json::Value body;  // a free value, null allowed
    std::vector<Holding> holdings;  // missing reads as empty
    friend bool operator==(const Evidence&, const Evidence&) = default;
  };
  struct Blob {
    std::string hash;
    std::string base64;
    friend bool operator==(const Blob&, const Blob&) = default;
  };
  struct Pieces {
    Chunked chunked;
    friend bool operator==(const Pieces&, const Pieces&) = default;
  };
  struct Piece {
    std::string hash;
    std::uint64_t at = 0;
    std::string base64;
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  struct Recorded {
    bool crosscheck = false;
    friend bool operator==(const Recorded&, const Recorded&) = default;
  };
  struct Standing {
    std::uint64_t settled = 0;
    std::uint64_t unknown = 0;
    std::uint64_t conflicts = 0;
    bool goal_met = false;
    friend bool operator==(const Standing&, const Standing&) = default;
  };
  struct Hashing {
    std::set<std::uint64_t> sizes;  // written ascending
    friend bool operator==(const Hashing&, const Hashing&) = default;
  };
  struct Gathered {
    Collapsed collapsed;
    friend bool operator==(const Gathered&, const Gathered&) = default;
  };
  struct Held {
    std::string hash;
    std::vector<Instance> machines;
    friend bool operator==(const Held&, const Held&) = default;
  };
  struct Annotations {
    std::string of;  // a candidate id, or two joined by " against "
    std::vector<AnnotationClaim> items;
    friend bool operator==(const Annotations&, const Annotations&) = default;
  };
  struct Refused {
    std::string because;
    friend bool operator==(const Refused&, const Refused&) = default;
  };

  // Alternatives in index order.
  std::variant<Joined, Question, Comparison, Wait, Evidence, Blob, Pieces, Piece, Recorded, Standing,
               Hashing, Gathered, Held, Annotations, Refused>
      value;

  friend bool operator==(const Reply&, const Reply&) = default;
};

// The fifteen tag texts in index order.
std::span<const std::string_view> reply_tags();
// A decoded tag text to its variant index, byte for byte; the unknown-variant
// text listing the fifteen tags otherwise.
json::Read<std::size_t> reply_tag(std::string_view tag);

// Appends the reply's JSON to the writer: nothing before its opening brace
// or after its closing one. No reply makes it fail.
void write_reply(json::Writer& w, const Reply& reply);
// The reply's JSON text: a plain answer body, or the text sealed into an
// admission. The same bytes as write_reply.
std::string write_reply(const Reply& reply);

// The plain answer of a refused ask: HTTP status 200 and the reply refused
// with `because` as its body.
struct PlainAnswer {
  int status = 200;
  std::string body;
};
PlainAnswer refusal_answer(std::string_view because);

// One Reply at the source's position, sharing its nesting budget.
json::Read<Reply> read_reply(json::Source& src);
// A whole body: a fresh reader with the full budget, the reply, then only
// whitespace ("trailing characters" at the first other byte).
json::Read<Reply> read_reply_body(std::string_view body);

}  // namespace kestrabel::network

namespace kestrabel::json {
template <>
struct Codec<network::Lease> {
  static Read<network::Lease> read(Source& src);
  static void write(Writer& w, const network::Lease& v);
};
template <>
struct Codec<network::Holding> {
  static Read<network::Holding> read(Source& src);
  static void write(Writer& w, const network::Holding& v);
};
template <>
struct Codec<network::Piece> {
  static Read<network::Piece> read(Source& src);
  static void write(Writer& w, const network::Piece& v);
};
template <>
struct Codec<network::Chunked> {
  static Read<network::Chunked> read(Source& src);
  static void write(Writer& w, const network::Chunked& v);
};
template <>
struct Codec<network::Collapsed> {
  static Read<network::Collapsed> read(Source& src);
  static void write(Writer& w, const network::Collapsed& v);
};
template <>
struct Codec<network::AnnotationClaim> {
  static Read<network::AnnotationClaim> read(Source& src);
  static void write(Writer& w, const network::AnnotationClaim& v);
};
// Lets a Reply stand as the message of an Answering.
template <>
struct Codec<network::Reply> {
  static Read<network::Reply> read(Source& src) { return network::read_reply(src); }
  static void write(Writer& w, const network::Reply& reply) { network::write_reply(w, reply); }
};
}  // namespace kestrabel::json
