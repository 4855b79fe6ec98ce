/*
 * Turns a Word archive into plain text with '#' heading marks, plus its pictures, each tied to a
 * byte offset in that text. read_docx walks the XML events of the main part once, building a raw
 * string and noting where each picture stood in it. The raw string is tidied next, and the noted
 * offsets are moved to match before the pictures are unpacked. The same byte budget is passed to
 * every archive read, with the text first and the pictures last. Trouble with a picture or with
 * the relationships costs only pictures, not the text.
 */
#include "kestrabel/ingest/text/docx.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "kestrabel/ingest/files/archive.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/ingest/text/xml_events.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

// Reads a whole string as an unsigned number, allowing one leading plus. "+3" gives 3, while "",
// "-1", "3a" and a value too big for 64 bits give none.
std::optional<std::uint64_t> parse_level_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Maps each relationship's Id to its Target. Malformed XML ends the walk but keeps the pairs read
// so far, and a repeated Id takes the later Target.
std::map<std::string, std::string> read_relationships(std::string_view part) {
  std::map<std::string, std::string> map;
  XmlReader reader(part, XmlOptions{});
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == XmlEvent::Kind::END_OF_INPUT) break;
    if (event->kind != XmlEvent::Kind::START && event->kind != XmlEvent::Kind::EMPTY) continue;
    if (local_name(event->name) != "Relationship") continue;
    std::optional<std::string> id, target;
    for (const auto& [key, value] : attribute_pairs(event->attributes)) {
      auto local = local_name(key);
      if (local == "Id") id = attribute_text(value);
      if (local == "Target") target = attribute_text(value);
    }
    if (id && target) map[*id] = *target;
  }
  return map;
}

struct PictureRef {
  std::string target;
  // Byte offset in the raw text, before tidying, so it has to go through tidy_lines_with_offsets
  // before use.
  std::uint64_t at;
};

}  // namespace

// Judges a picture by its leading bytes, not its file name. read_docx leaves out a picture that
// gets no answer here.
std::optional<std::string> picture_format_of_bytes(std::span<const std::uint8_t> b) {
  auto starts = [&](std::string_view sig) {
    if (b.size() < sig.size()) return false;
    for (std::size_t i = 0; i < sig.size(); ++i) {
      if (b[i] != static_cast<std::uint8_t>(sig[i])) return false;
    }
    return true;
  };
  if (starts("BM")) return "bmp";
  if (starts("\xFF\xD8\xFF")) return "jpeg";
  if (starts("GIF8")) return "gif";
  if (starts("\x89PNG")) return "png";
  // RIFF also opens other formats, such as WAV, so the WEBP mark at bytes 8 to 11 has to match
  // too.
  if (b.size() >= 12 && starts("RIFF") && b[8] == 'W' && b[9] == 'E' && b[10] == 'B' && b[11] == 'P') {
    return "webp";
  }
  return std::nullopt;
}

// Level 1 goes to the title style, so numbered headings sit one lower: the style "Heading 1" gives
// 2, and so does outline level 0. The first val attribute decides, and a missing or unknown one
// gives none.
std::optional<std::uint64_t> docx_heading_level(HeadingElement element, std::string_view attributes) {
  std::optional<std::string> val;
  for (const auto& [key, value] : attribute_pairs(attributes)) {
    if (local_name(key) == "val") {
      val = attribute_text(value);
      break;
    }
  }
  if (!val) return std::nullopt;
  if (element == HeadingElement::OUTLINE_LEVEL) {
    auto n = parse_level_number(*val);
    // Outline levels count from 0, so 0 to 8 become 2 to 10; heading_marker later caps the hashes
    // at six.
    if (n && *n <= 8) return *n + 2;
    return std::nullopt;
  }
  // Only ASCII letters and digits are kept, in lower case, so "Heading 1", "heading-1" and
  // "Heading1" all compare as "heading1".
  std::string kept;
  for (char c : *val) {
    const char lowered = ascii_lower(c);
    if ((lowered >= 'a' && lowered <= 'z') || (lowered >= '0' && lowered <= '9')) kept += lowered;
  }
  if (kept == "title") return 1;
  if (kept.starts_with("heading")) {
    auto n = parse_level_number(std::string_view(kept).substr(7));
    // A bare "heading" leaves no digits and gives none. The upper bound keeps the + 1 from
    // wrapping to 0.
    if (n && *n < UINT64_MAX) return *n + 1;
  }
  return std::nullopt;
}

std::string heading_marker(std::uint64_t level) {
  return std::string(static_cast<std::size_t>(std::clamp<std::uint64_t>(level, 1, 6)), '#');
}

std::string oversized_entry_sentence(std::string_view what, std::uint64_t size,
                                     std::string_view outcome) {
  return std::string(what) + " in this Word file unpacks to " +
         std::to_string(std::max<std::uint64_t>(whole_megabytes(size), 1)) +
         " MB, which is more than this will hold in memory at once, so " + std::string(outcome) +
         ". A file gets that way from being generated rather than typed; opening it in Word and "
         "saving it again usually settles it.";
}

// Strips the end of each line, drops blank lines at both ends, squeezes a run of them into one,
// and rewrites each offset to match. With raw "a  \n\n\nb" the result is "a\n\nb\n": offset 2, in
// the stripped spaces, becomes 1; offset 4, on a blank line, becomes 3, where b now starts; and 7,
// the end, becomes 5.
std::string tidy_lines_with_offsets(std::string_view raw, std::vector<std::uint64_t>& offsets) {
  struct Line {
    std::size_t start;  // in raw
    std::size_t length;
    std::size_t kept_length;
    bool blank;
    std::size_t out_start = 0;
    bool kept = false;
  };
  std::vector<Line> lines;
  std::size_t at = 0;
  for (;;) {
    auto nl = raw.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? raw.size() : nl;
    std::string_view line = raw.substr(at, end - at);
    // Only the end is trimmed for the kept length, so a line's indentation survives.
    lines.push_back(Line{at, end - at, trim_unicode_end(line).size(), trim_unicode(line).empty()});
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  std::string out;
  std::ptrdiff_t first = -1, last = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].blank) {
      if (first < 0) first = static_cast<std::ptrdiff_t>(i);
      last = static_cast<std::ptrdiff_t>(i);
    }
  }
  bool gap = false;
  for (std::ptrdiff_t k = first; k >= 0 && k <= last; ++k) {
    auto& line = lines[static_cast<std::size_t>(k)];
    if (line.blank) {
      gap = true;
      continue;
    }
    if (!out.empty()) out += gap ? "\n\n" : "\n";
    gap = false;
    line.kept = true;
    line.out_start = out.size();
    out.append(raw.substr(line.start, line.kept_length));
  }
  out += "\n";
  for (auto& offset : offsets) {
    if (offset >= raw.size()) {
      offset = out.size();
      continue;
    }
    // The line holding the offset: the last whose start is not after it.
    auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                               [](std::uint64_t o, const Line& l) { return o < l.start; });
    // The first line starts at 0, so upper_bound lands past it for any offset and the - 1 cannot
    // wrap.
    std::size_t k = static_cast<std::size_t>(it - lines.begin()) - 1;
    const Line& line = lines[k];
    if (line.kept) {
      offset = line.out_start + std::min<std::uint64_t>(offset - line.start, line.kept_length);
      continue;
    }
    // A place on a blank line moves to the start of the next kept line, or to the end of the
    // output if none follows.
    std::size_t next = k + 1;
    while (next < lines.size() && !lines[next].kept) ++next;
    offset = next < lines.size() ? lines[next].out_start : out.size();
  }
  return out;
}

DocumentText read_docx(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return unreadable_document("could not be opened: " + file.error().text);
  auto archive = ZipArchive::open(std::move(*file));
  if (!archive) return unreadable_document("this does not look like a Word file inside: " + archive.error());
  std::uint64_t budget = DOCX_BUDGET;
  auto main = read_archive_entry(*archive, "word/document.xml", budget);
  if (main.kind == ArchiveEntry::Kind::OVER_BUDGET) {
    return unreadable_document(
        oversized_entry_sentence("the text", main.size, "nothing has been taken from it"));
  }
  if (main.kind == ArchiveEntry::Kind::UNREADABLE) {
    return unreadable_document("this .docx has no document inside it");
  }
  std::map<std::string, std::string> relationships;
  auto rels = read_archive_entry(*archive, "word/_rels/document.xml.rels", budget);
  if (rels.kind == ArchiveEntry::Kind::BYTES) relationships = read_relationships(rels.bytes);

  // Well-formed UTF-8 (the usual case) is walked as it is, without a copy.
  std::string part = is_valid_utf8(main.bytes) ? std::move(main.bytes) : decode_utf8_lossy(main.bytes);
  main.bytes = std::string();
  std::string raw;
  std::vector<PictureRef> refs;
  bool in_text = false, in_paragraph = false, marker_written = false;
  XmlReader reader(part, XmlOptions{});
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == XmlEvent::Kind::END_OF_INPUT) break;  // malformed: keep what came
    const auto kind = event->kind;
    auto local = local_name(event->name);
    if (kind == XmlEvent::Kind::START && local == "p") {
      in_paragraph = true;
      marker_written = false;
    } else if (kind == XmlEvent::Kind::START && local == "t") {
      in_text = true;
    } else if ((kind == XmlEvent::Kind::START || kind == XmlEvent::Kind::EMPTY) &&
               (local == "pStyle" || local == "outlineLvl")) {
      // The marker goes at the current end of raw, which works because paragraph properties come
      // before the runs of text. The first of pStyle and outlineLvl to give a level wins; a body
      // style gives none and leaves the other a chance.
      if (in_paragraph && !marker_written) {
        auto level = docx_heading_level(
            local == "pStyle" ? HeadingElement::PARAGRAPH_STYLE : HeadingElement::OUTLINE_LEVEL,
            event->attributes);
        if (level) {
          raw += heading_marker(*level) + " ";
          marker_written = true;
        }
      }
    } else if (kind == XmlEvent::Kind::EMPTY && local == "blip") {
      for (const auto& [key, value] : attribute_pairs(event->attributes)) {
        if (local_name(key) != "embed") continue;
        auto id = attribute_text(value);
        if (!id) continue;
        if (auto it = relationships.find(*id); it != relationships.end()) {
          refs.push_back(PictureRef{it->second, raw.size()});
        }
      }
    } else if (kind == XmlEvent::Kind::EMPTY && local == "br") {
      raw += "\n";
    } else if (kind == XmlEvent::Kind::EMPTY && local == "tab") {
      raw += "\t";
    } else if (kind == XmlEvent::Kind::END && local == "p") {
      raw += "\n\n";
      in_paragraph = false;
    } else if (kind == XmlEvent::Kind::END && local == "tr") {
      raw += "\n";
    } else if (kind == XmlEvent::Kind::END && local == "t") {
      in_text = false;
    } else if (kind == XmlEvent::Kind::TEXT && in_text) {
      raw += event->text;
    } else if (kind == XmlEvent::Kind::REFERENCE && in_text) {
      if (auto resolved = resolve_reference(event->name)) raw += *resolved;
    }
  }

  // offsets[i] belongs to refs[i]; the picture loop below relies on the two staying in step.
  std::vector<std::uint64_t> offsets;
  offsets.reserve(refs.size());
  for (const auto& r : refs) offsets.push_back(r.at);
  DocumentText out;
  out.text = tidy_lines_with_offsets(raw, offsets);

  // Entry name to the index of the picture taken from it, or none for "no picture".
  std::map<std::string, std::optional<std::size_t>> cache;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    // A target may be relative or start at the archive root: "media/a.png" and "/word/media/a.png"
    // both become "word/media/a.png".
    std::string_view target = refs[i].target;
    while (target.starts_with("/word/")) target.remove_prefix(6);
    std::string entry = "word/" + std::string(target);
    std::vector<std::uint8_t> bytes;
    std::string format;
    if (auto hit = cache.find(entry); hit != cache.end()) {
      if (!hit->second) continue;
      const auto& taken = out.images[*hit->second];
      // A repeat is copied, so it is charged to the budget like a fresh read; otherwise one small
      // entry used many times could fill memory.
      if (taken.bytes.size() > budget) {
        if (!out.note) {
          out.note = oversized_entry_sentence("a picture", taken.bytes.size(),
                                              "the pictures have been left out");
        }
        break;
      }
      budget -= taken.bytes.size();
      bytes = taken.bytes;
      format = taken.format;
    } else {
      auto picture = read_archive_entry(*archive, entry, budget);
      if (picture.kind == ArchiveEntry::Kind::OVER_BUDGET) {
        if (!out.note) {
          out.note = oversized_entry_sentence("a picture", picture.size,
                                              "the pictures have been left out");
        }
        break;
      }
      if (picture.kind == ArchiveEntry::Kind::UNREADABLE) {
        cache[entry] = std::nullopt;
        continue;
      }
      bytes.assign(picture.bytes.begin(), picture.bytes.end());
      auto known = picture_format_of_bytes(bytes);
      if (!known) {
        cache[entry] = std::nullopt;
        continue;
      }
      format = *known;
      // The index is taken before the push_back below, so it is where this picture will land. An
      // index stays good when the vector grows, while a pointer would not.
      cache[entry] = out.images.size();
    }
    DocumentImage image;
    image.bytes = std::move(bytes);
    image.format = format;
    image.name = refs[i].target;
    image.at = offsets[i];
    out.images.push_back(std::move(image));
  }
  return out;
}

}  // namespace kestrabel::ingest
