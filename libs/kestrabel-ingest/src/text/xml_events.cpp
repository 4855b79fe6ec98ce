/*
 * Splits XML from a pull source into events, one for each call of next(), and offers helpers that
 * read attributes and references. Input collects in buffer_, where pos_ marks the first byte not
 * yet consumed; fill() appends a block, and the find functions call it until the end of the markup
 * is in the buffer. An event longer than max_event fails instead of growing the buffer without
 * limit. Events carry raw text: attributes and references stay unresolved until a caller passes
 * them to the helpers. Errors of the source are kept in source_error_ and reported once the
 * buffered bytes no longer suffice.
 */
#include "kestrabel/ingest/text/xml_events.hpp"

#include <algorithm>
#include <charconv>

#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr const char* kPastCap = "an XML event past the cap";

// The byte-order marks of UTF-16 and UTF-32 (UTF-32LE begins as UTF-16LE does).
bool foreign_mark(std::string_view start) {
  return start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF") ||
         start.starts_with(std::string_view("\0\0\xFE\xFF", 4));
}

// The encoding an XML declaration ("xml version=... encoding=...") names
// when it is not UTF-8.
bool declares_other_encoding(std::string_view declaration) {
  // The blank after "xml" tells a declaration from instructions such as "xml-stylesheet".
  if (!declaration.starts_with("xml") || declaration.size() < 4 || !xml_space(declaration[3])) {
    return false;
  }
  std::size_t pos = 3;
  while (auto pair = scan_attribute(declaration, pos)) {
    if (pair->first != "encoding") continue;
    const std::string value = ascii_lower(pair->second);
    // The first encoding attribute decides. Any name but these two counts as different, even
    // "us-ascii".
    return value != "utf-8" && value != "utf8";
  }
  return false;
}

}  // namespace

XmlReader::XmlReader(Source source, XmlOptions options)
    : source_(std::move(source)), options_(options) {}

// The source keeps only the view, so the bytes must outlive the reader. At the end it returns 0,
// which fill() takes as the end of input.
XmlReader::XmlReader(std::string_view bytes, XmlOptions options) : options_(options) {
  std::size_t offset = 0;
  source_ = [bytes, offset](std::span<std::uint8_t> out) mutable -> Result<std::size_t> {
    std::size_t n = std::min(out.size(), bytes.size() - offset);
    std::copy_n(bytes.data() + offset, n, out.data());
    offset += n;
    return n;
  };
}

void XmlReader::compact() {
  // Drops consumed bytes only once they make up half of the buffer, so the remainder is not moved
  // on every read. With 100 bytes held, pos_ 40 waits and pos_ 50 erases.
  if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

// Reads one more block and returns true if bytes were added. False means either the end or an
// error, so callers look at source_error_ to tell which. It can change pos_ and reallocate the
// buffer, so views taken earlier must be taken again.
bool XmlReader::fill() {
  if (at_end_) return false;
  compact();
  std::size_t old = buffer_.size();
  buffer_.resize(old + options_.buffer);
  auto n = source_(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer_.data() + old),
                                           options_.buffer));
  if (!n) {
    source_error_ = n.error();
    buffer_.resize(old);
    at_end_ = true;
    return false;
  }
  // Cuts the buffer back to the bytes that the source really delivered.
  buffer_.resize(old + *n);
  if (*n == 0) at_end_ = true;
  // The mark is tested once, when four bytes are present or the input has ended, because the
  // longest mark has four bytes.
  if (!started_ && (buffer_.size() >= 4 || at_end_)) {
    started_ = true;
    other_encoding_ = foreign_mark(buffer_);
  }
  return *n > 0;
}

// Offsets below are relative to pos_, which fill() may move.
Result<std::size_t> XmlReader::find_end(std::size_t from, std::string_view closer) {
  std::size_t at = from;
  for (;;) {
    auto found = std::string_view(buffer_).substr(pos_).find(closer, at);
    if (found != std::string_view::npos) {
      if (found + closer.size() > options_.max_event) return fail(kPastCap);
      return found + closer.size();
    }
    std::size_t have = buffer_.size() - pos_;
    if (have > options_.max_event) return fail(kPastCap);
    // Searches the last bytes again, in case closer was split between two reads. With 10 bytes
    // held and "-->", the search resumes at 8.
    at = have >= closer.size() ? have - closer.size() + 1 : 0;
    if (!fill()) {
      if (!source_error_.empty()) return fail(source_error_);
      return fail("the input ends inside markup");
    }
  }
}

// Finds the '>' that ends a tag, passing over any inside quotes. Both at and quote outlive a
// refill, so no byte is scanned twice.
Result<std::size_t> XmlReader::find_tag_end(std::size_t from) {
  std::size_t at = from;
  char quote = 0;
  for (;;) {
    std::string_view view = std::string_view(buffer_).substr(pos_);
    for (; at < view.size(); ++at) {
      char c = view[at];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        if (at + 1 > options_.max_event) return fail(kPastCap);
        return at + 1;
      }
    }
    if (at > options_.max_event) return fail(kPastCap);
    if (!fill()) {
      if (!source_error_.empty()) return fail(source_error_);
      return fail("the input ends inside a tag");
    }
  }
}

// Like find_tag_end, but it also counts nested markup, as a DOCTYPE can hold declarations. In
// "<!DOCTYPE a [<!ENTITY b "c">]>" the first '>' only closes the inner one.
Result<std::size_t> XmlReader::find_declaration_end(std::size_t from) {
  std::size_t at = from;
  std::uint64_t depth = 0;
  char quote = 0;
  for (;;) {
    std::string_view view = std::string_view(buffer_).substr(pos_);
    for (; at < view.size(); ++at) {
      char c = view[at];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        ++depth;
      } else if (c == '>') {
        if (depth == 0) {
          if (at + 1 > options_.max_event) return fail(kPastCap);
          return at + 1;
        }
        --depth;
      }
    }
    if (at > options_.max_event) return fail(kPastCap);
    if (!fill()) {
      if (!source_error_.empty()) return fail(source_error_);
      return fail("the input ends inside a declaration");
    }
  }
}

Result<XmlEvent> XmlReader::next() {
  // The END half of an expanded empty element goes out before anything more is read.
  if (queued_) {
    XmlEvent e = std::move(*queued_);
    queued_.reset();
    return e;
  }
  if (pos_ >= buffer_.size() && !fill()) {
    if (!source_error_.empty()) return fail(source_error_);
    // A default-constructed event signals the end of the input.
    return XmlEvent{};
  }
  XmlEvent event;
  // Tries to have n bytes available. Near the end of the input there may be fewer, so the code
  // below works with what the view holds.
  auto ensure = [&](std::size_t n) {
    while (buffer_.size() - pos_ < n && fill()) {
    }
    return buffer_.size() - pos_ >= n;
  };
  char first = buffer_[pos_];
  if (first == '<') {
    // Nine bytes are enough to recognise "<![CDATA[", the longest opener. The more specific
    // openers are tested before the plain "<!".
    ensure(9);
    std::string_view view = std::string_view(buffer_).substr(pos_);
    std::size_t end;
    if (view.starts_with("<!--")) {
      KESTRABEL_TRY(end, find_end(4, "-->"));
      // Taken again because the search may have refilled and moved the buffer; the other branches
      // do the same.
      view = std::string_view(buffer_).substr(pos_);
      event.kind = XmlEvent::Kind::COMMENT;
      // Four bytes of opener and three of closer come off: "<!--ab-->" has end 9 and leaves 2
      // characters.
      event.text = view.substr(4, end - 7);
    } else if (view.starts_with("<![CDATA[")) {
      KESTRABEL_TRY(end, find_end(9, "]]>"));
      view = std::string_view(buffer_).substr(pos_);
      event.kind = XmlEvent::Kind::CDATA;
      event.text = view.substr(9, end - 12);
    } else if (view.starts_with("<?")) {
      KESTRABEL_TRY(end, find_end(2, "?>"));
      view = std::string_view(buffer_).substr(pos_);
      event.kind = XmlEvent::Kind::INSTRUCTION;
      event.text = view.substr(2, end - 4);
      if (declares_other_encoding(event.text)) other_encoding_ = true;
    } else if (view.starts_with("<!")) {
      KESTRABEL_TRY(end, find_declaration_end(2));
      view = std::string_view(buffer_).substr(pos_);
      event.kind = XmlEvent::Kind::DECLARATION;
      event.text = view.substr(2, end - 3);
    } else {
      KESTRABEL_TRY(end, find_tag_end(1));
      view = std::string_view(buffer_).substr(pos_);
      std::string_view inner = view.substr(1, end - 2);
      if (inner.starts_with('/')) {
        std::string_view name = inner.substr(1);
        while (!name.empty() && xml_space(name.back())) name.remove_suffix(1);
        // Only the number of open elements is tracked, so an end tag's name is not compared with
        // that of its start tag.
        if (depth_ == 0) return fail("an end tag with no element open");
        --depth_;
        event.kind = XmlEvent::Kind::END;
        event.name = name;
      } else {
        bool empty = inner.ends_with('/');
        if (empty) inner.remove_suffix(1);
        std::size_t name_end = 0;
        while (name_end < inner.size() && !xml_space(inner[name_end])) ++name_end;
        // Catches "<>" and a blank directly after the '<'.
        if (name_end == 0) return fail("a tag without a name");
        event.name = inner.substr(0, name_end);
        event.attributes = inner.substr(name_end);
        if (empty && !options_.expand_empty) {
          event.kind = XmlEvent::Kind::EMPTY;
        } else {
          event.kind = XmlEvent::Kind::START;
          if (empty) {
            XmlEvent closing;
            closing.kind = XmlEvent::Kind::END;
            closing.name = event.name;
            // depth_ stays as it is here, because the queued END is returned without passing the
            // code that lowers it.
            queued_ = std::move(closing);
          } else {
            ++depth_;
          }
        }
      }
    }
    pos_ += end;
    return event;
  }
  if (first == '&') {
    // A reference must close within 34 bytes, which leaves at most 32 for its name.
    ensure(34);
    std::string_view view = std::string_view(buffer_).substr(pos_, 34);
    auto semi = view.find(';');
    // A semicolon at offset 1 would mean an empty name, as in "&;".
    if (semi == std::string_view::npos || semi < 2) return fail("an ampersand that starts no reference");
    event.kind = XmlEvent::Kind::REFERENCE;
    event.name = view.substr(1, semi - 1);
    pos_ += semi + 1;
    return event;
  }
  // Text up to the next "<" or "&".
  std::size_t at = 0;
  for (;;) {
    std::string_view view = std::string_view(buffer_).substr(pos_);
    auto stop = view.find_first_of("<&", at);
    if (stop != std::string_view::npos) {
      at = stop;
      break;
    }
    // Text already searched is not searched again after a refill.
    at = view.size();
    if (at > options_.max_event) return fail(kPastCap);
    if (!fill()) {
      if (!source_error_.empty()) return fail(source_error_);
      // Text may run up to the end of the input, unlike markup, which must be closed.
      break;
    }
  }
  if (at > options_.max_event) return fail(kPastCap);
  event.kind = XmlEvent::Kind::TEXT;
  event.text = std::string_view(buffer_).substr(pos_, at);
  pos_ += at;
  return event;
}

// Cuts a namespace prefix at the first colon: "w:p" gives "p".
std::string_view local_name(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the next name and raw value, and moves pos past them so that the caller can loop. From "
// a = "1" b='2'" it yields a with 1, then b with 2. Malformed input sets pos to the end, so the
// following call stops as well.
std::optional<std::pair<std::string_view, std::string_view>> scan_attribute(std::string_view raw,
                                                                            std::size_t& pos) {
  while (pos < raw.size() && xml_space(raw[pos])) ++pos;
  if (pos >= raw.size()) return std::nullopt;
  auto eq = raw.find('=', pos);
  if (eq == std::string_view::npos) {
    pos = raw.size();
    return std::nullopt;
  }
  std::string_view key = raw.substr(pos, eq - pos);
  while (!key.empty() && xml_space(key.back())) key.remove_suffix(1);
  pos = eq + 1;
  while (pos < raw.size() && xml_space(raw[pos])) ++pos;
  if (pos >= raw.size() || (raw[pos] != '"' && raw[pos] != '\'')) {
    pos = raw.size();
    return std::nullopt;
  }
  char quote = raw[pos];
  auto close = raw.find(quote, pos + 1);
  std::string_view value;
  if (close == std::string_view::npos) {
    // With no closing quote, the rest of the input is the value.
    value = raw.substr(pos + 1);
    pos = raw.size();
  } else {
    value = raw.substr(pos + 1, close - pos - 1);
    pos = close + 1;
  }
  return std::make_pair(key, value);
}

// The pairs point into raw, and the list ends at the first malformed attribute.
std::vector<std::pair<std::string_view, std::string_view>> attribute_pairs(std::string_view raw) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t pos = 0;
  while (auto pair = scan_attribute(raw, pos)) out.push_back(*pair);
  return out;
}

// Takes the name without '&' and ';'. Besides the five predefined names it accepts numeric forms,
// so "#65" and "#x41" both give "A".
std::optional<std::string> resolve_reference(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name.size() >= 2 && name[0] == '#') {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Covers "#x" without digits, trailing characters and numbers too large for 32 bits.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    // Zero, surrogates and values above the Unicode range are not characters that XML allows.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    std::string out;
    append_utf8(out, value);
    return out;
  }
  return std::nullopt;
}

namespace {
// All or nothing: a single unknown reference, or an ampersand with no semicolon after it, makes
// the result nullopt.
std::optional<std::string> resolve_all(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    auto semi = raw.find(';', amp);
    if (semi == std::string_view::npos) return std::nullopt;
    auto resolved = resolve_reference(raw.substr(amp + 1, semi - amp - 1));
    if (!resolved) return std::nullopt;
    out += *resolved;
    i = semi + 1;
  }
  return out;
}
}  // namespace

std::optional<std::string> attribute_text(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  // If a reference cannot be resolved, the raw value is returned unchanged, so "a & b" survives.
  // Only invalid UTF-8 gives nullopt.
  if (auto resolved = resolve_all(raw)) return resolved;
  return std::string(raw);
}

// Reads a whole number strictly, with no fallback to the raw text: " +12 " gives 12, while "-1",
// "1.5" and values beyond 64 bits give nullopt.
std::optional<std::uint64_t> count_attribute_value(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  auto resolved = resolve_all(raw);
  if (!resolved) return std::nullopt;
  // Trimming follows resolving, so blanks written as references such as "&#32;" are removed too.
  std::string_view s = trim_unicode(*resolved);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace kestrabel::ingest
