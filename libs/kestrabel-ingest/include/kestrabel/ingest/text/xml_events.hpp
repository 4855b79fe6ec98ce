#pragma once

#include "kestrabel/foundation/utf8.hpp"
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::ingest {

struct XmlEvent {
  enum class Kind {
    START,        // <name attributes>
    END,          // </name>
    EMPTY,        // <name attributes/> when self-closing elements arrive as such
    TEXT,         // text up to the next tag or reference, references not included
    REFERENCE,    // &name; (name holds what lies between & and ;)
    CDATA,
    COMMENT,
    INSTRUCTION,
    DECLARATION,  // <!...> other than comments and CDATA
    END_OF_INPUT,
  };
  Kind kind = Kind::END_OF_INPUT;
  std::string name;        // element name, reference name
  std::string attributes;  // raw bytes of the tag after the name (no closing "/")
  std::string text;        // TEXT, CDATA, COMMENT, INSTRUCTION, DECLARATION contents
};

struct XmlOptions {
  bool expand_empty = false;  // a self-closing element as START followed by END
  std::size_t buffer = 8192;  // bytes asked of the source at a time
  std::size_t max_event = 8388608;
};

// A pull reader of XML events over a byte source. It keeps at most one
// event (bounded by max_event) and one buffer of input in memory. End tags
// are not matched against start tags, but an end tag with no open element is
// an error, as is an ampersand that starts no reference.
class XmlReader {
 public:
  using Source = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

  XmlReader(Source source, XmlOptions options);
  // Over bytes already in memory (the caller keeps them alive).
  XmlReader(std::string_view bytes, XmlOptions options);

  Result<XmlEvent> next();

  // True once the input has begun with the byte-order mark of an encoding
  // other than UTF-8 or declared another encoding; the events are then read
  // as UTF-8 all the same, so callers that need the text refuse instead.
  bool other_encoding() const { return other_encoding_; }

 private:
  bool fill();  // false at the end of input
  Result<std::size_t> find_end(std::size_t from, std::string_view closer);
  Result<std::size_t> find_tag_end(std::size_t from);
  Result<std::size_t> find_declaration_end(std::size_t from);
  void compact();

  Source source_;
  XmlOptions options_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  std::string source_error_;
  std::uint64_t depth_ = 0;
  std::optional<XmlEvent> queued_;
  bool started_ = false;
  bool other_encoding_ = false;
};

// The part of a name after its first ":" (the whole name without one).
std::string_view local_name(std::string_view name);

// The next key and raw value of raw attribute text from `pos`, or none.
std::optional<std::pair<std::string_view, std::string_view>> scan_attribute(std::string_view raw,
                                                                            std::size_t& pos);
std::vector<std::pair<std::string_view, std::string_view>> attribute_pairs(std::string_view raw);

// A reference name (between & and ;) as text: the five predefined names and
// numeric references; none otherwise.
std::optional<std::string> resolve_reference(std::string_view name);

// A raw attribute value as text: none when not valid UTF-8; references
// resolved, or the value as written when resolving fails.
std::optional<std::string> attribute_text(std::string_view raw);

// A raw attribute value as an unsigned count, or none.
std::optional<std::uint64_t> count_attribute_value(std::string_view raw);

using ::kestrabel::is_valid_utf8;

}  // namespace kestrabel::ingest
