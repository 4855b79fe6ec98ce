/*
 * Cuts text into paragraphs numbered B001, B002 and so on, and finds which owner's paragraph a
 * byte offset falls to. split_paragraphs cuts at empty lines and split_block sets headings apart,
 * both keeping count of line numbers from 1. locate_in_paragraphs splits the text again to get the
 * same ids, so its owners must hold ids made from that very text.
 */
#include "kestrabel/ingest/text/paragraphs.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "kestrabel/ingest/text/utf8_text.hpp"

namespace kestrabel::ingest {

namespace {

std::uint64_t line_feeds(std::string_view s) {
  return static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n'));
}

bool is_heading_line(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes < 1 || hashes > 6) return false;
  return hashes == line.size() || line[hashes] == ' ' || line[hashes] == '\t';
}

void emit(std::vector<Paragraph>& out, std::string_view text, std::uint64_t start, std::uint64_t end) {
  char id[32];
  std::snprintf(id, sizeof id, "B%03zu", out.size() + 1);
  out.push_back(Paragraph{id, std::string(text), start, end});
}

// A trimmed block starting on line `line`.
void split_block(std::vector<Paragraph>& out, std::string_view block, std::uint64_t line) {
  for (;;) {
    auto nl = block.find('\n');
    std::string_view first = block.substr(0, nl);
    if (nl != std::string_view::npos && first.ends_with('\r')) first.remove_suffix(1);
    bool heading = is_heading_line(trim_unicode(first));
    if (heading && nl != std::string_view::npos) {
      // The lines after it: is any of them not blank?
      std::string_view rest = block.substr(nl + 1);
      // A line holding only spaces does not end a block, so such lines can follow a heading and
      // must be counted to keep later line numbers right.
      std::uint64_t skipped = 0;
      while (true) {
        auto next_nl = rest.find('\n');
        std::string_view candidate = rest.substr(0, next_nl);
        if (!trim_unicode(candidate).empty()) break;
        if (next_nl == std::string_view::npos) {
          rest = {};
          break;
        }
        rest.remove_prefix(next_nl + 1);
        ++skipped;
      }
      if (!rest.empty()) {
        emit(out, trim_unicode_end(block.substr(0, nl)), line, line);
        line += 1 + skipped;
        block = trim_unicode_start(rest);
        continue;
      }
    }
    emit(out, block, line, line + line_feeds(block));
    return;
  }
}

}  // namespace

std::vector<Paragraph> split_paragraphs(std::string_view text) {
  std::vector<Paragraph> out;
  std::uint64_t counter = 1;
  std::size_t at = 0;
  for (;;) {
    auto sep = text.find("\n\n", at);
    std::string_view piece = text.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
    std::string_view trimmed = trim_unicode(piece);
    if (!trimmed.empty()) {
      std::string_view front = piece.substr(0, static_cast<std::size_t>(trimmed.data() - piece.data()));
      split_block(out, trimmed, counter + line_feeds(front));
    }
    counter += line_feeds(piece) + 2;
    if (sep == std::string_view::npos) break;
    at = sep + 2;
  }
  return out;
}

std::vector<std::optional<std::size_t>> locate_in_paragraphs(
    std::string_view text, const std::vector<std::vector<std::string>>& owners,
    const std::vector<std::uint64_t>& offsets) {
  std::vector<std::optional<std::size_t>> answers(offsets.size());
  auto paragraphs = split_paragraphs(text);
  std::map<std::string, std::size_t> owner_of;
  for (std::size_t o = 0; o < owners.size(); ++o) {
    for (const auto& id : owners[o]) owner_of[id] = o;
  }
  if (paragraphs.empty() || owner_of.empty()) return answers;
  std::vector<std::uint64_t> line_starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') line_starts.push_back(i + 1);
  }
  auto owner = [&](const Paragraph& p) -> std::optional<std::size_t> {
    auto it = owner_of.find(p.id);
    if (it == owner_of.end()) return std::nullopt;
    return it->second;
  };
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    std::uint64_t offset = offsets[k];
    auto line = static_cast<std::uint64_t>(
        std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin());
    const Paragraph* containing = nullptr;
    for (const auto& p : paragraphs) {
      if (p.line_start <= line && line <= p.line_end) {
        containing = &p;
        break;
      }
    }
    // An offset at the very first byte of a paragraph is not settled here. It may stand for a
    // place on the blank line before, since tidy_lines_with_offsets moves those forward, so the
    // preceding paragraph's owner is tried first.
    if (containing &&
        (line > containing->line_start || offset > line_starts[static_cast<std::size_t>(line - 1)])) {
      answers[k] = owner(*containing);
      continue;
    }
    const Paragraph* preceding = nullptr;
    for (const auto& p : paragraphs) {
      if (p.line_end < line) preceding = &p;
    }
    if (preceding) {
      if (auto o = owner(*preceding)) {
        answers[k] = o;
        continue;
      }
    }
    if (containing) {
      answers[k] = owner(*containing);
      continue;
    }
    // Reached when the line lies in no paragraph and the nearest earlier one is missing or has no
    // owner. The next paragraph is used, or the last if none follows.
    const Paragraph* after = &paragraphs.back();
    for (const auto& p : paragraphs) {
      if (p.line_start >= line) {
        after = &p;
        break;
      }
    }
    answers[k] = owner(*after);
  }
  return answers;
}

}  // namespace kestrabel::ingest
