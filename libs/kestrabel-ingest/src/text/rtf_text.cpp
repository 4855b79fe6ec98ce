/*
 * Turns RTF bytes into plain text in which headings carry leading '#' marks. The bytes pass
 * through fixed stages: binary runs are cut out, the rest is decoded to UTF-8, the stylesheet and
 * the font table are scanned into maps, and Converter then walks the text once. The maps give
 * Converter a heading level for a style number and a code page for a font number. During the walk
 * a stack mirrors the open groups, so formatting set inside a group ends with it, while the skip
 * state suppresses groups that hold no body text.
 */
#include "kestrabel/ingest/text/rtf_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <vector>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

// Groups nested deeper than this are only counted, not stacked, which bounds the memory that a run
// of opening braces can take.
constexpr std::size_t kMaxGroups = 1024;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The whole view must be one number, with an optional leading minus. Empty or out-of-range input
// gives nullopt, which callers treat like a control word without a parameter.
std::optional<std::int32_t> parse_i32(std::string_view digits) {
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Drops every \binN word and the N raw bytes after it.
std::string drop_binary_runs(std::string_view in) {
  if (in.find("\\bin") == std::string_view::npos) return std::string(in);
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c != '\\' || i + 1 >= in.size()) {
      out += c;
      ++i;
      continue;
    }
    if (!ascii_letter(in[i + 1])) {
      // Copying both characters at once keeps the second backslash of an escaped pair from being
      // read as the start of \bin.
      out.append(in.substr(i, 2));  // an escaped character is never a word start
      i += 2;
      continue;
    }
    // The letter test keeps longer words that merely begin with "bin".
    if (in.substr(i + 1, 3) == "bin" && (i + 4 >= in.size() || !ascii_letter(in[i + 4]))) {
      std::size_t j = i + 4;
      std::size_t digits_start = j;
      while (j < in.size() && ascii_digit(in[j])) ++j;
      std::uint64_t count = 0;
      auto [end, ec] = std::from_chars(in.data() + digits_start, in.data() + j, count);
      // With no digits, or a number too large for 64 bits, only the word itself is dropped.
      if (ec != std::errc() || end != in.data() + j) count = 0;
      // One space after the number belongs to the word and is not part of the N bytes: "\bin3
      // abcX" leaves "X".
      if (j < in.size() && in[j] == ' ') ++j;
      std::uint64_t left = in.size() - j;
      // A count that runs past the end is cut to what is left, so a truncated input just ends
      // here.
      j += static_cast<std::size_t>(std::min(count, left));
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Gives the heading level of one stylesheet group, or nullopt for body text. A title is level 1,
// so outline level 0 and "heading 1" both start at 2. The checks run in order: title first, then
// an explicit outline level, and the style's name only when the group has no outline level.
std::optional<int> style_level(std::string_view group) {
  std::string folded = ascii_lower(group);
  std::string_view f = folded;
  if (f.find(" title;") != std::string_view::npos || f.ends_with("title;}")) return 1;
  if (auto outline = rtf_word_parameter(f, "outlinelevel")) {
    if (*outline >= 0 && *outline <= 8) return *outline + 2;
    // An outline level outside 0 to 8 settles the matter as body text, even if the style is named
    // "heading 1".
    return std::nullopt;
  }
  for (int n = 1; n <= 5; ++n) {
    // The semicolon ends the name, so "heading 1;" does not match a style called "heading 10;".
    if (f.find("heading " + std::to_string(n) + ";") != std::string_view::npos) return n + 1;
  }
  return std::nullopt;
}

// Maps the number of an \fcharset word to a code page. Zero means no mapping, and the font is then
// left out of the font map. Pages such as 932 are returned although byte_in_code_page has no table
// for them, so their upper bytes become U+FFFD instead of wrong letters.
int charset_code_page(std::int32_t charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
  }
}

char32_t byte_in_code_page(int code_page, std::uint8_t byte) {
  if (byte < 0x80) return byte;
  if (code_page == 1252) {
    // Windows-1252 assigns no character to these five bytes.
    if (byte == 129 || byte == 141 || byte == 143 || byte == 144 || byte == 157) return 0xFFFD;
    return code_page_char(1252, byte).value_or(0xFFFD);
  }
  // In ISO 8859-1 the byte value is the code point.
  if (code_page == 28591) return byte;
  if (code_page == 1252 || code_page == 1250 || code_page == 1251 ||
      (code_page >= 1253 && code_page <= 1258) || code_page == 874 || code_page == 866 ||
      code_page == 10000) {
    return code_page_char(code_page, byte).value_or(0xFFFD);
  }
  return 0xFFFD;
}

// Words that open a group whose content is not body text. Converter asks this only for the first
// word of a group, and the whole name must match, in lower case.
bool is_destination(std::string_view word) {
  static constexpr std::array<std::string_view, 20> kDestinations = {
      "info",      "pict",      "object",    "revtbl",     "fonttbl",
      "rsidtbl",   "filetbl",   "fldinst",   "colortbl",   "xmlnstbl",
      "pgdsctbl",  "listtable", "generator", "themedata",  "datastore",
      "stylesheet", "nonshppict", "latentstyles", "listoverridetable", "colorschememapping"};
  for (auto d : kDestinations) {
    if (d == word) return true;
  }
  return false;
}

// The formatting that a closing brace brings back. One entry is pushed for each counted group.
struct Saved {
  std::optional<int> heading;
  int uc;
  int code_page;
};

// Walks decoded RTF once and builds the output in out_. An object serves for one text, because
// run() does not reset the fields when it starts.
class Converter {
 public:
  Converter(std::map<std::int32_t, int> styles, std::map<std::int32_t, int> fonts)
      : styles_(std::move(styles)), fonts_(std::move(fonts)) {}

  std::string run(std::string_view text);

 private:
  // Writes one character, and puts the heading marks before the first one in a paragraph that is
  // not white space. Leading blanks pass through without ending the paragraph start, so a blank
  // paragraph gets no marks.
  void emit(char32_t c) {
    if (depth_ == 0) return;  // text outside every group is dropped
    if (paragraph_start_) {
      if (is_unicode_space(c)) {
        append_utf8(out_, c);
        return;
      }
      paragraph_start_ = false;
      if (heading_) {
        // Outline level 8 is stored as 10, so the count is held to the six levels that '#'
        // headings have.
        out_.append(static_cast<std::size_t>(std::clamp(*heading_, 1, 6)), '#');
        out_ += ' ';
      }
    }
    append_utf8(out_, c);
  }
  void push_text_char(char32_t c) {
    if (skipping_) return;
    if (pending_skip_ > 0) {
      --pending_skip_;
      return;
    }
    emit(c);
  }
  // Only the outermost skipped group sets the depth. A destination nested in it must not replace
  // that depth, or the skip would end too early.
  void start_skip() {
    if (!skipping_) {
      skipping_ = true;
      skip_depth_ = depth_;
    }
  }
  // Resets state only; the caller writes the line breaks. The heading stays unset until the next
  // \s or \outlinelevel, or until a closing brace restores one.
  void new_paragraph() {
    heading_.reset();
    paragraph_start_ = true;
  }
  void control_word(std::string_view name, std::optional<std::int32_t> param, bool group_start);
  void unicode_escape(std::optional<std::int32_t> param);

  std::map<std::int32_t, int> styles_;
  std::map<std::int32_t, int> fonts_;
  std::string out_;
  // Equals stack_.size(), as both change together.
  std::size_t depth_ = 0;
  std::vector<Saved> stack_;
  // Open groups beyond kMaxGroups. They are the innermost ones, so they must be closed first.
  std::uint64_t overflow_ = 0;
  bool skipping_ = false;
  std::size_t skip_depth_ = 0;
  std::optional<int> heading_;
  bool paragraph_start_ = true;
  int uc_ = 1;
  int pending_skip_ = 0;
  std::optional<char32_t> pending_high_;
  int default_code_page_ = 1252;
  int code_page_ = 1252;
};

void Converter::unicode_escape(std::optional<std::int32_t> param) {
  if (!param) return;
  if (*param < -32768 || *param > 65535) {
    pending_high_.reset();
    emit(0xFFFD);
  } else {
    // RTF writes units above 32767 as negative numbers, and the mask undoes that: -10179 becomes
    // 0xD83D.
    auto unit = static_cast<char32_t>(static_cast<std::uint32_t>(*param) & 0xFFFFu);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Joins the halves: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. A second half
      // with no first writes nothing.
      if (pending_high_) emit(0x10000 + ((*pending_high_ - 0xD800) << 10) + (unit - 0xDC00));
      pending_high_.reset();
    } else {
      pending_high_.reset();
      emit(unit);
    }
  }
  pending_skip_ = uc_;
}

void Converter::control_word(std::string_view name, std::optional<std::int32_t> param,
                             bool group_start) {
  if (group_start && is_destination(name)) {
    start_skip();
    return;
  }
  if (skipping_) return;
  // Within a fallback a whole control word counts as one character and has no effect.
  if (pending_skip_ > 0) {
    --pending_skip_;
    return;
  }
  if (name == "par") {
    out_ += "\n\n";
    new_paragraph();
  } else if (name == "pard") {
    new_paragraph();
  } else if (name == "row" || name == "nestrow") {
    out_ += "\n";
    new_paragraph();
  } else if (name == "line") {
    out_ += "\n";
  } else if (name == "cell" || name == "nestcell" || name == "tab") {
    push_text_char(U'\t');
  } else if (name == "s") {
    heading_.reset();
    if (param) {
      // A style number missing from the map means body text, so the old heading stays cleared.
      if (auto it = styles_.find(*param); it != styles_.end()) heading_ = it->second;
    }
  } else if (name == "outlinelevel") {
    heading_.reset();
    // Same shift by 2 as in style_level, so a direct outline level and one from a style give equal
    // headings.
    if (param && *param >= 0 && *param <= 8) heading_ = *param + 2;
  } else if (name == "f") {
    // Falls back to the document's page first, so a font without a known charset does not keep the
    // previous font's page.
    code_page_ = default_code_page_;
    if (param) {
      if (auto it = fonts_.find(*param); it != fonts_.end()) code_page_ = it->second;
    }
  } else if (name == "ansicpg") {
    default_code_page_ = param.value_or(1252);
    code_page_ = default_code_page_;
  } else if (name == "pc") {
    code_page_ = 437;
  } else if (name == "pca") {
    code_page_ = 850;
  } else if (name == "mac") {
    code_page_ = 10000;
  } else if (name == "uc") {
    uc_ = (!param || *param < 0) ? 1 : std::min(*param, 8);
  } else if (name == "u") {
    unicode_escape(param);
  } else if (name == "emdash") {
    push_text_char(0x2014);
  } else if (name == "endash") {
    push_text_char(0x2013);
  } else if (name == "lquote") {
    push_text_char(0x2018);
  } else if (name == "rquote") {
    push_text_char(0x2019);
  } else if (name == "ldblquote") {
    push_text_char(0x201C);
  } else if (name == "rdblquote") {
    push_text_char(0x201D);
  } else if (name == "bullet") {
    push_text_char(0x2022);
  }
}

std::string Converter::run(std::string_view text) {
  bool group_start = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // Raw line breaks are not text in RTF. They leave group_start alone, so a destination word on
    // the line after its brace is still recognised.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '{') {
      if (depth_ < kMaxGroups) {
        stack_.push_back(Saved{heading_, uc_, code_page_});
        ++depth_;
      } else {
        ++overflow_;
      }
      group_start = true;
      // A fallback does not reach across a brace, in either direction.
      pending_skip_ = 0;
      ++i;
      continue;
    }
    bool was_group_start = group_start;
    group_start = false;
    if (c == '}') {
      if (overflow_ > 0) {
        --overflow_;
      } else {
        if (depth_ > 0) --depth_;
        if (!stack_.empty()) {
          heading_ = stack_.back().heading;
          uc_ = stack_.back().uc;
          code_page_ = stack_.back().code_page;
          stack_.pop_back();
        } else {
          // A closing brace with no open group puts the formatting back to its defaults.
          uc_ = 1;
          heading_.reset();
          code_page_ = default_code_page_;
        }
        // A skip begun at depth 2 ends when the closing brace brings the depth to 1.
        if (skipping_ && depth_ < skip_depth_) skipping_ = false;
      }
      pending_skip_ = 0;
      ++i;
      continue;
    }
    if (c != '\\') {
      std::size_t n;
      // Reads a whole code point, so a multi-byte character uses up one unit of pending_skip_ and
      // not several.
      char32_t cp = utf8_at(text, i, n);
      push_text_char(cp);
      i += n;
      continue;
    }
    // A control sequence.
    if (i + 1 >= text.size()) {
      ++i;
      continue;
    }
    char d = text[i + 1];
    if (d == '\\' || d == '{' || d == '}') {
      push_text_char(static_cast<char32_t>(d));
      i += 2;
    } else if (d == '~') {
      push_text_char(U' ');
      i += 2;
    } else if (d == '_') {
      push_text_char(U'-');
      i += 2;
    } else if (d == '*') {
      // \* marks the entire group as ignorable, but only when it comes first in it.
      if (was_group_start) start_skip();
      i += 2;
    } else if (d == '\'') {
      std::size_t j = i + 2;
      std::string two;
      // Takes two code points instead of two bytes, so malformed input cannot split a multi-byte
      // character.
      for (int k = 0; k < 2 && j < text.size(); ++k) {
        std::size_t n;
        utf8_at(text, j, n);
        two.append(text.substr(j, n));
        j += n;
      }
      std::string_view hex = two;
      // std::from_chars accepts no plus sign, so one is removed: "\'+9" gives byte 9.
      if (hex.starts_with('+')) hex.remove_prefix(1);
      unsigned value = 0;
      auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
      // Bad hex writes nothing, though its characters are still consumed. With page 1252, "\'e9"
      // gives byte 233, which is é.
      if (!hex.empty() && ec == std::errc() && end == hex.data() + hex.size() && value < 256) {
        push_text_char(byte_in_code_page(code_page_, static_cast<std::uint8_t>(value)));
      }
      i = j;
    } else if (d == '\r' || d == '\n') {
      // A backslash before a line end acts like \par. For CR LF, the LF left over is dropped at
      // the top of the loop.
      if (!skipping_ && pending_skip_ == 0) {
        out_ += "\n\n";
        new_paragraph();
      } else if (pending_skip_ > 0) {
        --pending_skip_;
      }
      i += 2;
    } else if (ascii_letter(d)) {
      std::size_t j = i + 1;
      while (j < text.size() && ascii_letter(text[j])) ++j;
      std::string_view name = text.substr(i + 1, j - i - 1);
      std::size_t p = j;
      // A minus counts as part of the parameter only if a digit follows; otherwise it stays in the
      // text.
      if (p < text.size() && text[p] == '-' && p + 1 < text.size() && ascii_digit(text[p + 1])) ++p;
      while (p < text.size() && ascii_digit(text[p])) ++p;
      std::optional<std::int32_t> param;
      if (p > j) param = parse_i32(text.substr(j, p - j));
      // One space ends the control word and is not text; further spaces are.
      if (p < text.size() && text[p] == ' ') ++p;
      control_word(name, param, was_group_start);
      i = p;
    } else {
      std::size_t n;
      // Any other symbol is dropped as a whole code point, for example the optional hyphen "\-".
      utf8_at(text, i + 1, n);
      i += 1 + n;
    }
  }
  return tidy_lines(out_);
}

}  // namespace

// Returns the offset just past the brace that closes the group at open, so "{a{b}c}" from 0 gives
// 7. The character at open should be '{'. An unclosed group gives nullopt.
std::optional<std::size_t> rtf_group_end(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      // Steps over the escaped character, so "\{" and "\}" do not count as group braces.
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// Finds the first use of the word that has a number directly after it. A search for "s" passes
// over "\sbasedon0", because a letter follows the "\s", and returns 1 for a later "\s1".
std::optional<std::int32_t> rtf_word_parameter(std::string_view text, std::string_view name) {
  std::string needle(1, '\\');
  needle.append(name);
  std::size_t from = 0;
  while (true) {
    auto at = text.find(needle, from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t p = at + needle.size();
    std::size_t start = p;
    if (p < text.size() && text[p] == '-') ++p;
    std::size_t digits = p;
    while (p < text.size() && ascii_digit(text[p])) ++p;
    if (p > digits) return parse_i32(text.substr(start, p - start));
    from = at + 1;
  }
}

std::string rtf_to_text(std::string_view bytes) {
  // Must run before decoding: the \bin count is in raw bytes, and those bytes could hold braces
  // that upset the group matching.
  std::string raw = drop_binary_runs(bytes);
  std::string text = decode_text(raw);

  std::map<std::int32_t, int> styles;
  if (auto sheet = text.find("{\\stylesheet"); sheet != std::string::npos) {
    // An unclosed sheet yields no styles and stays in the text, where Converter skips it as a
    // destination.
    if (auto sheet_end = rtf_group_end(text, sheet)) {
      std::string_view body = std::string_view(text).substr(sheet, *sheet_end - sheet);
      // Starting at 1 passes the sheet's own brace, since "{\stylesheet" would itself match "{\s".
      std::size_t from = 1;
      while (true) {
        auto open = body.find("{\\s", from);
        if (open == std::string_view::npos) break;
        auto close = rtf_group_end(body, open);
        if (!close) break;
        std::string_view group = body.substr(open, *close - open);
        if (auto number = rtf_word_parameter(group, "s")) {
          if (auto level = style_level(group)) {
            styles[*number] = *level;
          } else {
            // The last definition of a style number wins, even when it is not a heading.
            styles.erase(*number);
          }
        }
        // Go on after this style's group: nested groups are not styles, and
        // rescanning them would make a deeply nested sheet cost quadratic time.
        from = *close;
      }
      // body and group point into text, so the erase has to come after their last use.
      text.erase(sheet, *sheet_end - sheet);
    }
  }

  std::map<std::int32_t, int> fonts;
  if (auto table = text.find("{\\fonttbl"); table != std::string::npos) {
    // An unclosed font table is read to the end of the text.
    std::size_t end = rtf_group_end(text, table).value_or(text.size());
    std::optional<std::int32_t> font;
    for (std::size_t i = table; i < end; ++i) {
      if (text[i] != '\\' || i + 1 >= end || !ascii_letter(text[i + 1])) continue;
      std::size_t j = i + 1;
      while (j < end && ascii_letter(text[j])) ++j;
      std::string_view word = std::string_view(text).substr(i + 1, j - i - 1);
      std::size_t p = j;
      if (p < end && text[p] == '-') ++p;
      while (p < end && ascii_digit(text[p])) ++p;
      std::optional<std::int32_t> number;
      if (p > j) number = parse_i32(std::string_view(text).substr(j, p - j));
      if (word == "f" && number) {
        // Remembers the latest \f number, to which a following \fcharset applies:
        // "\f2\fcharset204" sets fonts[2] to 1251.
        font = *number;
      } else if (word == "fcharset" && number && font) {
        if (int cp = charset_code_page(*number); cp != 0) fonts[*font] = cp;
      }
      // The loop adds one, which puts the next step exactly on p.
      i = p - 1;
    }
  }
  return Converter(std::move(styles), std::move(fonts)).run(text);
}

std::string rtf_to_text(std::span<const std::uint8_t> bytes) {
  return rtf_to_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kestrabel::ingest
