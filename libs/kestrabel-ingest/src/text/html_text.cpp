/*
 * Turns HTML into plain text in three passes: tags become line breaks, tabs and '#' marks, then
 * character references are decoded, then the lines are tidied. The order matters, because decoding
 * first would turn "&lt;b&gt;" into a tag and lose it. No input is refused: an unknown tag is
 * dropped, and a reference that cannot be decoded stays as written.
 */
#include "kestrabel/ingest/text/html_text.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

bool name_end(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

bool is_block_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kBlocks = {
      "p",   "li",  "ul",  "ol",    "tr",      "br",     "hr",
      "div", "pre", "table", "section", "article", "blockquote"};
  for (auto b : kBlocks) {
    if (b == name) return true;
  }
  return false;
}

bool only_space_since(const std::string& out, std::size_t from) {
  return trim_unicode(std::string_view(out).substr(from)).empty();
}

std::string tag_pass(std::string_view input) {
  // Lowering ASCII letters keeps the length, so a position in input is the same position in
  // folded.
  const std::string folded = ascii_lower(input);
  std::string out;
  out.reserve(input.size());
  std::optional<std::string> skip_until;
  // Where the text of the current block or cell begins in out.
  std::size_t line_start = 0;
  std::size_t i = 0;
  while (i < input.size()) {
    if (input[i] != '<') {
      auto next = input.find('<', i);
      if (next == std::string_view::npos) next = input.size();
      if (!skip_until) out.append(input.substr(i, next - i));
      i = next;
      continue;
    }
    auto close = input.find('>', i + 1);
    std::size_t tag_end = close == std::string_view::npos ? input.size() : close;
    std::string_view tag = std::string_view(folded).substr(i + 1, tag_end - i - 1);
    bool closing = !tag.empty() && tag[0] == '/';
    while (!tag.empty() && tag[0] == '/') tag.remove_prefix(1);
    std::size_t n = 0;
    while (n < tag.size() && !name_end(tag[n])) ++n;
    std::string_view name = tag.substr(0, n);
    if (skip_until) {
      // Inside a skipped element only its own closing tag counts, so a "<p>" in a script does
      // nothing, and a script that is not closed drops the rest of the text.
      if (closing && name == *skip_until) skip_until.reset();
    } else if (!closing && (name == "script" || name == "style")) {
      skip_until = std::string(name);
    } else if (auto level = heading_tag_level(name); level && !closing) {
      // "<h2>Fees</h2>" comes out as "## Fees" with two line feeds on either side.
      out += "\n\n";
      out.append(static_cast<std::size_t>(*level), '#');
      out += ' ';
    } else if ((level && closing) || is_block_tag(name)) {
      out += "\n\n";
      line_start = out.size();
    } else if (!closing && (name == "td" || name == "th")) {
      // A tab goes in only after a cell with text: cells "a" and "b" give "a\tb", and an empty
      // cell between them adds no tab of its own.
      if (!only_space_since(out, line_start)) out += '\t';
      line_start = out.size();
    }
    i = close == std::string_view::npos ? input.size() : close + 1;
  }
  return out;
}

std::optional<std::string> decode_reference(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 26> kNames = {{
      {"lt", U'<'},        {"gt", U'>'},        {"amp", U'&'},        {"yen", 0x00A5},
      {"reg", 0x00AE},     {"deg", 0x00B0},     {"quot", U'"'},       {"apos", U'\''},
      {"nbsp", U' '},      {"euro", 0x20AC},    {"cent", 0x00A2},     {"copy", 0x00A9},
      {"bull", 0x2022},    {"pound", 0x00A3},   {"trade", 0x2122},    {"lsquo", 0x2018},
      {"rsquo", 0x2019},   {"ldquo", 0x201C},   {"rdquo", 0x201D},    {"laquo", 0x00AB},
      {"raquo", 0x00BB},   {"times", 0x00D7},   {"mdash", 0x2014},    {"ndash", 0x2013},
      {"hellip", 0x2026},  {"middot", 0x00B7},
  }};
  std::string out;
  if (name.size() >= 2 && name[0] == '#') {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
      base = 16;
      digits.remove_prefix(1);
    }
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    // Zero, surrogates and values past the Unicode range are refused, and reference_pass then
    // leaves the reference as written. "#x41" passes and gives "A".
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    append_utf8(out, value);
    return out;
  }
  for (const auto& [n, c] : kNames) {
    if (n == name) {
      append_utf8(out, c);
      return out;
    }
  }
  return std::nullopt;
}

// Decoded text is not scanned again, so "&amp;lt;" becomes "&lt;" and stops there.
std::string reference_pass(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // 33 bytes hold a name of up to 32 and its semicolon, so a stray '&' costs a short search and
    // not one to the end of the text.
    auto semi = text.substr(amp + 1, 33).find(';');
    if (semi != std::string_view::npos && semi >= 1 && semi <= 32) {
      if (auto decoded = decode_reference(text.substr(amp + 1, semi))) {
        out += *decoded;
        i = amp + 1 + semi + 1;
        continue;
      }
    }
    // Only the '&' is passed over, so in "&&amp;" the second one is still decoded.
    out += '&';
    i = amp + 1;
  }
  return out;
}

}  // namespace

// Takes a name with or without the rest of the tag, in lower case: "h2" and "h2 id=x" give 2,
// while "hr", "h7" and "h10" give none.
std::optional<int> heading_tag_level(std::string_view name) {
  std::string_view s = trim_unicode_start(name);
  if (s.size() < 2 || s[0] != 'h' || s[1] < '1' || s[1] > '6') return std::nullopt;
  if (s.size() > 2) {
    char c = s[2];
    if (!(c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '>')) {
      return std::nullopt;
    }
  }
  return s[1] - '0';
}

std::string html_to_text(std::string_view html) { return tidy_lines(reference_pass(tag_pass(html))); }

}  // namespace kestrabel::ingest
