#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_scan.hpp"
#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::records {

// A reader of one record's text in exactly the layout the writer gives it,
// without white space, for stored texts read in bulk: a
// caller spells out the layout, and anything else (members in another order
// or missing, escapes beyond ASCII) makes it give up, the general reader
// then taking the text from the start. Its strings are read as the general
// reader reads them: the same escapes, control bytes refused, UTF-8 checked.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool literal(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - p_) < expected.size() ||
        std::memcmp(p_, expected.data(), expected.size()) != 0) {
      return false;
    }
    p_ += expected.size();
    return true;
  }

  bool string(std::string& out) {
    if (!literal("\"")) return false;
    bool wide = false;  // a byte of UTF-8 beyond ASCII, checked at the end
    // Room up to the next quote: all of it unless an escaped quote comes first.
    if (const void* quote = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_))) {
      out.reserve(static_cast<std::size_t>(static_cast<const char*>(quote) - p_));
    }
    const char* run = p_;
    for (; p_ < end_; ++p_) {
      p_ += json::detail::plain_ascii_run(p_, end_);
      if (p_ == end_) break;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return !wide || is_valid_utf8(out);
      }
      if (c < 0x20) return false;
      if (c >= 0x80) wide = true;
      if (c != '\\') continue;
      out.append(run, p_);
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // \u00xx for an ASCII character; other code points go the long way.
          if (end_ - p_ < 5 || p_[1] != '0' || p_[2] != '0') return false;
          const int high = hex(p_[3]);
          const int low = hex(p_[4]);
          if (high < 0 || high > 7 || low < 0) return false;
          out.push_back(static_cast<char>(high * 16 + low));
          p_ += 4;
          break;
        }
        default: return false;
      }
      run = p_ + 1;
    }
    return false;
  }

  // A string exactly as the writer escapes it, passed over: no control
  // byte as it stands, only the writer's escapes, valid UTF-8. The text it
  // reads to is written back as these same bytes.
  bool written_string() {
    if (!literal("\"")) return false;
    const char* const start = p_;
    bool wide = false;
    for (; p_ < end_; ++p_) {
      p_ += json::detail::plain_ascii_run(p_, end_);
      if (p_ == end_) break;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        const char* const stop = p_++;
        return !wide || is_valid_utf8(std::string_view(start, static_cast<std::size_t>(stop - start)));
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        wide = true;
        continue;
      }
      // The backslash: the writer gives a short escape where there is one,
      // \u00xx in lower case hex for the other control bytes only.
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          if (end_ - p_ < 5 || p_[1] != '0' || p_[2] != '0' || (p_[3] != '0' && p_[3] != '1')) return false;
          const int low = hex(p_[4]);
          if (low < 0 || (p_[4] >= 'A' && p_[4] <= 'F')) return false;
          const int code = (p_[3] - '0') * 16 + low;
          if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
          p_ += 4;
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool optional_written_string() { return literal("null") || written_string(); }

  bool optional_string(std::optional<std::string>& out) {
    if (literal("null")) return true;
    std::string text;
    if (!string(text)) return false;
    out = std::move(text);
    return true;
  }

  // A page as the writer gives it: null, or at most 19 decimal digits
  // without a leading zero.
  bool page(std::optional<std::uint64_t>& out) {
    if (literal("null")) return true;
    const char* const start = p_;
    std::uint64_t value = 0;
    while (p_ < end_ && p_ - start < 19 && *p_ >= '0' && *p_ <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(*p_++ - '0');
    }
    if (p_ == start || (*start == '0' && p_ - start > 1) || (p_ < end_ && *p_ >= '0' && *p_ <= '9')) return false;
    out = value;
    return true;
  }

  bool done() const { return p_ == end_; }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  const char* p_;
  const char* end_;
};

}  // namespace kestrabel::records
