/*
 * Renders a decision as one HTML page with its style sheet inline and the cited page pictures
 * embedded as data URLs. html_report puts the members in report order, derives columns, citations
 * and marks from them, loads pictures against one shared budget, and only then builds the sections
 * as strings. Run carries that state between the steps: gather_pages fills the picture rules and
 * the skip counters, and sources later reads the pages and counters to draw pages and word the
 * footnotes. Free text is escaped where it is joined to the markup, so a helper that returns
 * escaped text must not have its result escaped again.
 */
#include "kestrabel/export/html.hpp"

#include <cstdio>
#include <set>
#include <string_view>
#include <unordered_map>

#include "kestrabel/export/citation.hpp"
#include "kestrabel/export/pictures.hpp"
#include "kestrabel/export/wording.hpp"
#include "unicode.hpp"

namespace kestrabel::exporting {

// Works byte by byte, which suits UTF-8 because the bytes of a multi-byte character never equal
// these four ASCII ones. The double quote is replaced too, so the result fits a double-quoted
// attribute as well as running text; a single quote passes through.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// The page is A4 (595.28 x 841.89 pt) and its margins belong to the
// document. A band is a position, or a range of positions, and everything
// sharing it; a candidate's entry is kept whole across page breaks, so a
// picture stays beside its facts; tall pictures are held back so one
// portrait photograph cannot take a page. The first file gets the column
// and the rest are thumbnails, captioned by kind once there are several. A
// refusal sentence sits in the picture's own column: an empty column means
// no picture. The unverified mark is a word, since reports are often printed
// in black and white. A page picture is a background so a page cited a
// dozen times travels once, forced to print because browsers drop
// backgrounds; the box is an outline. The quotation is marked three ways
// (marks, weight, tint) to survive copying, grey printing and colour
// reading. ".carry" repeats a band's position in the margin of a page the
// band runs onto; no element carries it yet.
//
// The lists of the reached section run to hundreds of thousands of items in
// a large decision (every inferred pair), and the web engine that prints the
// report spends time on a list item that grows with its list: such a list is
// the lines of one text block, an item to a line, a wrapped item hanging
// under its first line. The engine also visits every positioned box for every
// printed page, so entries are not positioned (a ".carry" needs a positioned
// entry around it). The first column of the counts is as wide as the largest
// count.
constexpr const char* kStylesheet =
    "body{margin:51.02pt 45.35pt}"
    "html{font-family:\"Iowan Old Style\",Palatino,Georgia,serif;font-size:10.5pt;line-height:1.45;color:#14110c}"
    "h1{font-size:20pt;font-weight:600;margin:0;letter-spacing:-0.01em}"
    ".meta{color:#6f6a61;font-size:8.5pt;margin:2pt 0 10pt}"
    ".status{background:#f5f3ef;border-left:2pt solid #ded8cd;padding:7pt 9pt;font-size:9pt;margin:0 0 14pt}"
    ".band{display:flex;align-items:flex-start;gap:10pt;margin-bottom:12pt}"
    ".pos{flex:0 0 34pt;color:#6f6a61;font-size:9pt;padding-top:1pt}"
    ".members{flex:1 1 auto;min-width:0}"
    ".note{color:#918a7d;font-size:7.5pt;line-height:1.3;margin-top:1pt}"
    ".member{display:flex;align-items:flex-start;gap:12pt;margin-bottom:12pt;break-inside:avoid;"
    "page-break-inside:avoid}"
    ".member:last-child{margin-bottom:0}"
    ".picture{flex:0 0 52mm}"
    ".picture:empty{display:none}"
    ".picture img{display:block;width:100%;max-height:58mm;object-fit:contain;object-position:left top}"
    ".picture .render{margin:0 0 4pt}"
    ".picture .render figcaption{color:#918a7d;font-size:6.5pt;letter-spacing:0.03em;text-transform:uppercase;"
    "margin-top:1pt}"
    ".picture img.thumb{max-height:26mm}"
    ".picture .absent{margin:0;border-left:2pt solid #ded8cd;padding-left:6pt;color:#918a7d;font-size:7.5pt;"
    "line-height:1.35}"
    "h3{font-size:12pt;font-weight:600;margin:-2pt 0 4pt}"
    ".carry{position:absolute;left:-44pt;top:0;width:34pt}"
    ".facts{display:grid;grid-template-columns:minmax(24mm,38%) minmax(0,1fr);column-gap:8pt;row-gap:1.5pt;margin:0;"
    "font-size:8.5pt}"
    ".facts dt{color:#6f6a61;overflow-wrap:anywhere}"
    ".facts dd{margin:0;min-width:0;overflow-wrap:anywhere}"
    ".facts .unverified{margin-left:5pt;padding:0 3pt;border:0.5pt solid #ded8cd;border-radius:2pt;color:#918a7d;"
    "font-size:6.5pt;letter-spacing:0.03em;text-transform:uppercase;white-space:nowrap;vertical-align:1pt}"
    ".files{margin:5pt 0 0;padding:0;list-style:none;color:#6f6a61;font-size:7.5pt;line-height:1.5;"
    "overflow-wrap:anywhere}"
    ".files li{margin-bottom:3pt}"
    ".files li:last-child{margin-bottom:0}"
    ".files .kind{color:#918a7d}"
    ".facts .cite{color:#918a7d;font-size:7.5pt;line-height:1.3;font-variant-numeric:tabular-nums;"
    "overflow-wrap:break-word}"
    ".sources{margin-top:16pt}"
    ".sources .lede{color:#6f6a61;font-size:8.5pt;margin:0 0 10pt;max-width:118mm}"
    ".member.source{gap:8pt;margin-bottom:9pt}"
    ".source .mark{flex:0 0 20pt;color:#6f6a61;font-size:8.5pt;font-variant-numeric:tabular-nums;padding-top:1pt}"
    ".source .detail{flex:1 1 auto;min-width:0}"
    ".source h3{font-size:9pt;font-weight:600;margin:0 0 3pt}"
    ".source .passage{margin:0;font-size:9pt;color:#4a453d;border-left:2pt solid #ded8cd;padding-left:7pt}"
    ".source mark{background:#f3ead6;color:#14110c;font-weight:600;padding:0 1pt}"
    ".source cite{display:block;margin-top:3pt;color:#918a7d;font-size:7.5pt;font-style:italic;"
    "font-variant-numeric:tabular-nums;overflow-wrap:break-word}"
    ".source .page{flex:0 0 auto;position:relative;box-sizing:border-box;padding:0;background-color:#fff;"
    "background-size:contain;background-repeat:no-repeat;background-position:left top;border:0.5pt solid #ded8cd;"
    "print-color-adjust:exact;-webkit-print-color-adjust:exact}"
    ".source .box{position:absolute;box-sizing:border-box;border:1pt solid #b4432f;background:rgba(180, 67, 47, 0.07)}"
    ".reached{margin-top:16pt}"
    ".reached .lede{color:#6f6a61;font-size:8.5pt;margin:0 0 10pt;max-width:118mm}"
    ".member.reached-item{display:block;gap:0;margin-bottom:11pt}"
    ".reached .detail{min-width:0}"
    ".reached h3{font-size:9.5pt;font-weight:600;margin:0 0 4pt}"
    ".reached .stats{margin-bottom:4pt}"
    ".reached p, .reached-note{color:#4a453d;font-size:9pt;margin:0 0 4pt;max-width:118mm}"
    ".reached .lines{margin:2pt 0 4pt;padding-left:24pt;text-indent:-10pt each-line;white-space:pre-line;"
    "font-size:9pt;line-height:14pt;color:#4a453d}"
    ".reached .said{margin:0 0 6pt;font-size:9pt;color:#4a453d;border-left:2pt solid #ded8cd;padding-left:7pt}"
    ".reached .said cite{display:block;margin-top:2pt;color:#918a7d;font-size:7.5pt;font-style:italic}"
    ".rests{break-inside:avoid;page-break-inside:avoid;margin-top:16pt}"
    "h2{font-size:11pt;font-weight:600;margin:0 0 5pt}"
    ".stats{display:grid;grid-template-columns:minmax(26pt,max-content) 1fr;column-gap:8pt;row-gap:1.5pt;margin:0;font-size:9pt}"
    ".stats dt{text-align:right;font-variant-numeric:tabular-nums}"
    ".stats dd{margin:0;color:#4a453d}"
    ".footnote{color:#6f6a61;font-size:8pt;margin-top:9pt}";

// Reads nothing: every picture is unreadable.
class NoPictures final : public PictureCodec {
 public:
  // Stands in when the input brings no codec. Since reading already fails, gather_pages counts
  // each cited page as unreadable and does not get as far as decoding or encoding.
  std::optional<std::vector<std::uint8_t>> read_file(const std::string&) override { return std::nullopt; }
  std::optional<Pixels> decode(std::span<const std::uint8_t>) override { return std::nullopt; }
  std::optional<std::vector<std::uint8_t>> encode_png(const Pixels&) override { return std::nullopt; }
  std::optional<std::vector<std::uint8_t>> encode_jpeg(const Pixels&, int) override { return std::nullopt; }
};

// Collapsing comes first and takes line breaks out of the name. The ".lines" lists depend on that,
// because there a line break starts a new item.
std::string esc_name(std::string_view text) { return escape_html(collapse_whitespace(text)); }

// Falls back from the judge to the owner's name and then to fixed words, treating a name of white
// space as missing. The result is already escaped but its white space is not collapsed, so
// add_line has to deal with a line break inside it.
std::string shown_judge(const std::string& judge, const std::string& owner) {
  if (!unicode::trim(judge).empty()) return escape_html(judge);
  if (!unicode::trim(owner).empty()) return escape_html(owner);
  return "the owner";
}

// Whole units are cut, not rounded: 59999 ms reads "about 59s" and 119999 ms reads "about 1m".
// Anything below a second, a negative value included, reads "briefly".
std::string open_duration(std::int64_t ms) {
  if (ms < 1000) return "briefly";
  if (ms < 60000) return "about " + std::to_string(ms / 1000) + "s";
  return "about " + std::to_string(ms / 60000) + "m";
}

std::string whole_percent(double viewed) {
  // Written as a negated test so that NaN, which fails every comparison, also becomes 0. With the
  // clamp below, 0.426 prints as "43%", 1.7 as "100%", and the longest result fits the buffer
  // easily.
  if (!(viewed >= 0)) viewed = 0;
  if (viewed > 1) viewed = 1;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.0f%%", viewed * 100);
  return buffer;
}

// Zero takes the plural, as in "0 candidates".
std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// One item of a ".lines" list, after the items before it; its own line
// breaks become spaces, which is how they read in any other block.
void add_line(std::string& out, bool first, std::string_view item) {
  if (!first) out += '\n';
  for (char c : item) out += c == '\n' || c == '\r' ? ' ' : c;
}

// Ties a picture path to the class that shows it. The image bytes are not kept here; they live
// once in Run::page_rules, and sources finds the class again by comparing paths.
struct PagePicture {
  std::string path;
  std::string css_class;
};

// Working state of a single html_report call. It holds references to the input and the codec and
// pointers to candidates, so it must not outlive them. It is initialised by position, so a field
// added or moved here needs the same change in the initialiser in html_report.
struct Run {
  const ReportInput& input;
  PictureCodec& codec;
  std::vector<const store::Candidate*> members;
  std::vector<std::string> columns;
  std::vector<CitationEntry> citations;
  // Empty until html_report builds it from the finished citations; member_article dereferences it
  // without a test, so it must be set before bands runs.
  std::optional<CitationMarks> marks;  // of citations
  // One allowance for candidate pictures and cited pages together, so whichever pass runs earlier
  // has first call on it.
  PictureBudget budget;
  std::vector<MemberMedia> media;
  std::vector<PagePicture> pages;
  // One CSS rule for each embedded page, added to the style sheet when the head is written, so
  // gather_pages must have finished by then.
  std::string page_rules;
  // These count distinct page pictures, not citations, and feed the footnotes in sources.
  std::uint64_t budget_skipped = 0, unreadable = 0, unsupported = 0;
  std::set<std::string> unsupported_formats;
};

// Loads each cited page picture once, however many citations share it, and sorts failures into the
// three counters. It reads the provenance of each citation without a test, so an entry without
// provenance must not be in the list.
void gather_pages(Run& run) {
  std::set<std::string> seen;
  for (const auto& entry : run.citations) {
    const auto& picture = entry.value->provenance->picture;
    // The path is recorded as seen before any attempt to load it, so a page that fails is neither
    // tried again nor counted twice. The insert stands last so that an absent or empty path is not
    // recorded.
    if (!picture || picture->empty() || !seen.insert(*picture).second) continue;
    // With the budget spent, the remaining pages are counted without reading them from disk.
    if (run.budget.reached) {
      ++run.budget_skipped;
      continue;
    }
    auto bytes = run.codec.read_file(*picture);
    if (!bytes) {
      ++run.unreadable;
      continue;
    }
    Prepared prepared = prepare_report_picture(run.codec, *bytes, 1039);
    if (const auto* refusal = std::get_if<PictureRefusal>(&prepared)) {
      // A refusal over the format is kept apart because its footnote names the format and suggests
      // a copy in another one. Other refusals join the files that could not be read.
      if (refusal->kind == PictureRefusal::Kind::format) {
        ++run.unsupported;
        run.unsupported_formats.insert(refusal->name);
      } else {
        ++run.unreadable;
      }
      continue;
    }
    const auto& p = std::get<PreparedPicture>(prepared);
    // The size handed over is that of the prepared picture, not of the file on disk and not of the
    // base64 text, which is about a third longer.
    if (!take_from_budget(run.budget, p.bytes.size())) {
      ++run.budget_skipped;
      continue;
    }
    // Numbering follows the pages really embedded, so a refused page leaves no gap: the first one
    // kept is "pg1" even if others failed before it.
    PagePicture page{*picture, "pg" + std::to_string(run.pages.size() + 1)};
    char width[32];
    // Fits the page into 62 mm by 88 mm without changing its shape. A 600 x 800 page would need 66
    // mm at full height, so it gets 62.0 mm; a 1000 x 2000 page gets 44.0 mm and stands 88 mm
    // high.
    std::snprintf(width, sizeof width, "%.1f", std::min(62.0, 88.0 * p.width / p.height));
    // The element that shows the page has no content to give it a height, so the aspect ratio
    // does. It also keeps the box the same shape as the picture, on which the percentages of the
    // marked rectangle in sources rely.
    run.page_rules += "." + page.css_class + "{width:" + width + "mm;aspect-ratio:" + std::to_string(p.width) + "/" +
                      std::to_string(p.height) + ";background-image:url(\"" + base64_data_url(p.bytes, p.mime) + "\")}";
    run.pages.push_back(std::move(page));
  }
}

std::string member_article(const Run& run, const store::Candidate& candidate) {
  // With no pictures this element must stay completely empty, without even a space, because the
  // ":empty" rule that hides the column would otherwise not match and 52 mm would be left blank.
  std::string out = "<article class=\"member\"><div class=\"picture\">";
  for (const auto& m : run.media) {
    if (m.candidate != candidate.id) continue;
    for (std::size_t i = 0; i < m.entries.size(); ++i) out += picture_html(m.entries.size() > 1, i, m.entries[i]);
    break;
  }
  out += "</div><div class=\"about\"><h3>" + escape_html(candidate.title) + "</h3><dl class=\"facts\">";
  // Columns set the order, so facts line up in the same sequence for each candidate whatever order
  // its attributes are stored in. A candidate without a given key gets no row for it, and if a key
  // occurs twice the first value is the one shown.
  for (const auto& key : run.columns) {
    for (const auto& [k, value] : candidate.attributes) {
      if (k != key) continue;
      out += "<dt>" + escape_html(fact_label(key)) + "</dt><dd>" + escape_html(report_cell_value(value));
      if (is_unverified(value)) out += "<span class=\"unverified\">unverified</span>";
      // The citation mark shown here comes from the same list that sources prints, which is how a
      // reader gets from a fact to its entry.
      if (auto from = read_from_cell(*run.marks, candidate.id, key, value)) {
        out += "<div class=\"cite\">" + escape_html(*from) + "</div>";
      }
      out += "</dd>";
      break;
    }
  }
  out += "</dl>";
  if (!candidate.media.empty()) {
    out += "<ul class=\"files\">";
    for (const auto& item : candidate.media) {
      // The kind word stands in brackets after the path, and a file flagged as missing stays in
      // the list with ", missing" added to it.
      out += "<li>" + escape_html(member_file_path(candidate.title, item.path)) + " <span class=\"kind\">(" +
             media_kind_word(item.kind) + (item.missing ? ", missing" : "") + ")</span></li>";
    }
    out += "</ul>";
  }
  return out + "</div></article>";
}

// Groups placed candidates into bands, then gives each unplaced and each archived candidate a band
// of its own with a dash for a position.
std::string bands(const Run& run, const ReportMembers& members) {
  std::string out;
  const kernel::RankRow* open = nullptr;
  for (const auto& [row, candidate] : members.placed) {
    // A change of row pointer closes one band and opens the next. This compares addresses, not
    // positions, so candidates of the same row must stand next to each other in the list, or the
    // row would be printed as several bands.
    if (row != open) {
      if (open != nullptr) out += "</div></div>";
      open = row;
      out += "<div class=\"band\"><div class=\"pos\">";
      // A row from 3 to 3 prints "3"; a row from 3 to 6 prints the range in square brackets, the
      // form that the closing footnote of the report explains.
      out += row->from == row->to ? std::to_string(row->from)
                                  : "[" + std::to_string(row->from) + "\u2013" + std::to_string(row->to) + "]";
      if (row->kind == kernel::RowKind::Tied) out += "<div class=\"note\">equal</div>";
      if (row->kind == kernel::RowKind::Unresolved) out += "<div class=\"note\">unresolved</div>";
      if (row->kind == kernel::RowKind::Conflicted) out += "<div class=\"note\">contradictory</div>";
      out += "</div><div class=\"members\">";
    }
    out += member_article(run, *candidate);
  }
  // The loop closes a band only when another one starts, so the last is closed here; without
  // placed candidates there is nothing to close.
  if (open != nullptr) out += "</div></div>";
  for (const auto* candidate : members.unplaced) {
    out += "<div class=\"band\"><div class=\"pos\">\u2014<div class=\"note\">unplaced</div></div><div class=\"members\">" +
           member_article(run, *candidate) + "</div></div>";
  }
  for (const auto* candidate : members.archived) {
    out += "<div class=\"band\"><div class=\"pos\">\u2014<div class=\"note\">archived</div></div><div class=\"members\">" +
           member_article(run, *candidate) + "</div></div>";
  }
  return out;
}

std::string reached(const ReportInput& input) {
  const PairEvidence& e = input.pair_evidence;
  // The section is left out when there is nothing to tell. Judge names, model pulls or blind
  // comparisons do not bring it out by themselves, so a new kind of evidence that should do so
  // needs its own test here.
  if (e.direct_comparisons == 0 && e.inferred_relations == 0 && e.judges_words.empty() && e.inferred_pairs.empty() &&
      e.limited_views.empty() && e.outside_opens.empty() && !e.contradicted) {
    return "";
  }
  const std::string& owner = input.owner_name;
  std::string out =
      "<section class=\"reached\"><h2>How this decision was reached</h2><p class=\"lede\">This section records who "
      "judged the comparisons, what was inferred rather than asked, and where the result is still uncertain.</p>";
  out += "<article class=\"member reached-item\"><div class=\"detail\"><h3>Who judged</h3><dl class=\"stats\">";
  out += "<dt>" + std::to_string(e.direct_comparisons) + "</dt><dd>direct comparisons</dd>";
  out += "<dt>" + std::to_string(e.judged_by_person) + "</dt><dd>by a person</dd>";
  out += "<dt>" + std::to_string(e.judged_by_model) + "</dt><dd>by a model judge</dd>";
  out += "<dt>" + std::to_string(e.inferred_relations) + "</dt><dd>inferred, never asked</dd></dl>";
  if (e.inferred_relations != 0) {
    out += "<p class=\"reached-note\">The inferred relations had no judge: they follow by transitivity from the direct "
           "comparisons and were never themselves asked.</p>";
  }
  if (e.blind_comparisons != 0) {
    out += "<p class=\"reached-note\">" + std::to_string(e.blind_comparisons) + " of the direct comparisons " +
           (e.blind_comparisons == 1 ? "was" : "were") +
           " made with the identities hidden, so the choice fell on the evidence rather than the name.</p>";
  }
  // Reads like "the owner: 12, the owner (a model): 30" when no names are known: each judge is
  // followed by the number of comparisons credited to it.
  if (!e.judges.empty()) {
    out += "<p class=\"reached-note\">Directly judged by ";
    for (std::size_t i = 0; i < e.judges.size(); ++i) {
      if (i > 0) out += ", ";
      out += shown_judge(e.judges[i].name, owner) + (e.judges[i].is_model ? " (a model)" : "") + ": " +
             std::to_string(e.judges[i].count);
    }
    out += ".</p>";
  }
  out += "</div></article><article class=\"member reached-item\"><div class=\"detail\"><h3>Comparison setup</h3>";
  out += "<p>" + side_placement_text(e.sides_recorded, e.decided, e.left_wins) + "</p>";
  if (!e.model_pulls.empty()) {
    out += "<p>Each model judge's answer carries what it pulled before giving it:</p><div class=\"lines\">";
    for (const auto& pull : e.model_pulls) {
      // The first item is recognised by its address, which works because the loop variable is a
      // reference. Taken by value, no item would match the front and the list would open with a
      // blank line.
      add_line(out, &pull == &e.model_pulls.front(),
               shown_judge(pull.judge, owner) + ", " + esc_name(pull.left) + " vs " + esc_name(pull.right) + ": " +
                   esc_name(pull.text));
    }
    out += "</div>";
  }
  out += "</div></article><article class=\"member reached-item\"><div class=\"detail\"><h3>What this does not "
         "settle</h3>";
  if (e.contradicted) {
    out += "<p>The direct preferences contradict each other, so no order is reported above, and the ranking names "
           "this too.</p>";
  }
  if (!e.inferred_pairs.empty()) {
    const auto n = e.inferred_pairs.size();
    out += "<p>" + std::to_string(n) + " pair" + plural(n) + " in the order " + (n == 1 ? "holds" : "hold") +
           " their place by inference alone, never put to a judge directly. Each follows by transitivity from "
           "comparisons that were made, and a challenge to it is answered by that chain rather than by a comparison "
           "that happened:</p><div class=\"lines\">";
    // A decision's few titles make up its many pairs: each is escaped once.
    std::unordered_map<std::string_view, std::string> names;
    // Returns a reference into the map. Later insertions may rehash it, but an unordered_map does
    // not move its elements, so the reference stays good.
    auto named = [&names](const std::string& title) -> const std::string& {
      auto found = names.find(title);
      if (found == names.end()) found = names.emplace(title, esc_name(title)).first;
      return found->second;
    };
    for (const auto& pair : e.inferred_pairs) {
      // The break is written directly instead of through add_line, which would go over the
      // characters of each name again for a list that can be very long.
      if (&pair != &e.inferred_pairs.front()) out += '\n';  // an escaped name holds no line break
      out += named(pair.a);
      out += " and ";
      out += named(pair.b);
    }
    out += "</div>";
  }
  if (!e.limited_views.empty()) {
    const auto n = e.limited_views.size();
    out += "<p>" + std::to_string(n) + " comparison" + (n == 1 ? " was" : "s were") +
           " answered after limited viewing of one side:</p><div class=\"lines\">";
    for (const auto& view : e.limited_views) {
      // A view of 0.43 on the second of two candidates reads "A vs B: 43% of B was viewed".
      add_line(out, &view == &e.limited_views.front(),
               esc_name(view.left) + " vs " + esc_name(view.right) + ": " + whole_percent(view.viewed) + " of " +
                   esc_name(view.side) + " was viewed");
    }
    out += "</div>";
  }
  if (!e.outside_opens.empty()) {
    const auto n = e.outside_opens.size();
    out += "<p>" + std::to_string(n) + " judgement" + plural(n) +
           " rested on a file opened in the application that owns it, and that evidence Kestrabel never held and "
           "cannot show here:</p><div class=\"lines\">";
    for (const auto& open : e.outside_opens) {
      // The time is added only when it was recorded; otherwise the name stands alone.
      add_line(out, &open == &e.outside_opens.front(),
               esc_name(open.name) + (open.duration_ms ? " (open " + open_duration(*open.duration_ms) + ")" : ""));
    }
    out += "</div>";
  }
  // This reassurance may appear only when none of the four caveats above was printed. A caveat
  // added to the section has to be added to this condition as well, or the report would contradict
  // itself.
  if (!e.contradicted && e.inferred_pairs.empty() && e.limited_views.empty() && e.outside_opens.empty()) {
    out += "<p>Every pair in the order was compared directly, so none of it rests on inference. No comparison was "
           "answered after limited viewing of a side, and no judgement rested on a file opened outside Kestrabel. "
           "Nothing above is left unresolved.</p>";
  }
  out += "</div></article>";
  if (!e.judges_words.empty()) {
    out += "<article class=\"member reached-item\"><div class=\"detail\"><h3>The judges' own words</h3>";
    for (const auto& words : e.judges_words) {
      out += "<blockquote class=\"said\">" + esc_name(words.words) + "<cite>" + shown_judge(words.judge, owner) +
             ", on " + esc_name(words.left) + " vs " + esc_name(words.right) + "</cite></blockquote>";
    }
    out += "</div></article>";
  }
  return out + "</section>";
}

// An empty citation list can return at once without losing a footnote, because the counters below
// are raised only for cited pages.
std::string sources(const Run& run) {
  if (run.citations.empty()) return "";
  std::string out =
      "<section class=\"sources\"><h2>Sources</h2><p class=\"lede\">One entry for every value read out of a document, "
      "in the order the candidates appear above. <b>The words in quotation marks are the document's own, and are "
      "what the citation covers.</b> The text around them is what the page says either side, printed so the "
      "quotation can be read in context rather than on its own: nothing outside the quotation marks is claimed as "
      "the value. Where a page was read by machine it is shown, with the box the words were found in.</p>";
  for (const auto& entry : run.citations) {
    const auto& provenance = *entry.value->provenance;
    const PassageParts parts = passage_parts(provenance);
    const std::string before = escape_html(squeeze_whitespace(parts.before));
    const std::string after = escape_html(squeeze_whitespace(parts.after));
    // The quotation is trimmed so that its marks sit directly against the words. If nothing
    // remains, the passage is printed without marks or highlight, since an empty pair of quotation
    // marks would claim a value that is not there.
    const std::string_view quote = unicode::trim(parts.quote);
    std::string passage = quote.empty() ? before + after
                                        : before + "<mark>\u201c" + escape_html(squeeze_whitespace(quote)) +
                                              "\u201d</mark>" + after;
    const std::string source = citation_source_text(provenance, entry.value->source_ref);
    // Without a source text the whole element is dropped, so no blank line is left under the
    // passage.
    const std::string cite = source.empty() ? "" : "<cite>" + escape_html(source) + "</cite>";
    std::string page;
    if (provenance.picture) {
      // A page is missing from this list when it was refused, unreadable or over the budget. The
      // entry then keeps its passage and citation without a picture, and a footnote accounts for
      // it.
      for (const auto& p : run.pages) {
        if (p.path != *provenance.picture) continue;
        page = "<div class=\"page " + p.css_class + "\">";
        // The rectangle is placed in percentages of the page element, so it needs no knowledge of
        // the printed size. That depends on the relative position set by the ".source .page" rule
        // and on the aspect ratio written by gather_pages.
        if (provenance.rect) {
          const auto& r = *provenance.rect;
          page += "<span class=\"box\" style=\"left:" + percentage_text(r.x, 1) + "%;top:" + percentage_text(r.y, 1) +
                  "%;width:" + percentage_text(r.width, 1) + "%;height:" + percentage_text(r.height, 1) +
                  "%\"></span>";
        }
        page += "</div>";
        break;
      }
    }
    out += "<article class=\"member source\"><div class=\"mark\">" + escape_html(entry.mark) +
           "</div><div class=\"detail\"><h3>" + escape_html(entry.candidate->title) + " \u00b7 " +
           escape_html(fact_label(*entry.key)) + "</h3><blockquote class=\"passage\">" + passage + cite +
           "</blockquote></div>" + page + "</article>";
  }
  // The sentence names the 16MB limit in words, so it has to be changed along with the budget if
  // that limit moves. The count agrees with its verb: "1 further page is", "3 further pages are".
  if (run.budget_skipped != 0) {
    out += "<p class=\"footnote\">" + std::to_string(run.budget_skipped) + " further page" +
           (run.budget_skipped == 1 ? " is" : "s are") +
           " not shown as a picture: a report carries at most 16MB of pictures and this one reached that. The "
           "citations above are unchanged and name the pages.</p>";
  }
  if (run.unreadable != 0) {
    out += "<p class=\"footnote\">" + std::to_string(run.unreadable) + " page picture" +
           (run.unreadable == 1 ? " could" : "s could") +
           " not be read from the disk, so the entries citing " + (run.unreadable == 1 ? "it" : "them") +
           " carry the passage and the citation alone.</p>";
  }
  if (run.unsupported != 0) {
    std::string names;
    // The set lists each format once and in sorted order, so three pages in the same format give a
    // count of three and a single name.
    for (const auto& name : run.unsupported_formats) names += (names.empty() ? "" : ", ") + escape_html(name);
    out += "<p class=\"footnote\">" + std::to_string(run.unsupported) + " page picture" +
           (run.unsupported == 1 ? " is" : "s are") + " in a format this report cannot read (" + names +
           "), so the entries citing " + (run.unsupported == 1 ? "it" : "them") +
           " carry the passage and the citation alone. A JPEG or PNG copy would be shown.</p>";
  }
  return out + "</section>";
}

}  // namespace

// Gathers first and renders afterwards; the sections take finished columns, marks, pictures and
// counters from the run and load nothing themselves.
std::string html_report(const ReportInput& input) {
  // Declared ahead of the run because the run may keep a reference to it until the report is
  // finished.
  NoPictures none;
  const ReportMembers members = collect_report_members(input);
  Run run{input, input.codec != nullptr ? *input.codec : none, members.in_report_order(), {}, {}, {}, {}, {}, {}, {}, 0, 0, 0, {}};
  run.columns = fact_columns(run.members);
  // Citations follow the order in which candidates are printed, so their marks run in reading
  // order through the report.
  run.citations = citation_list(run.members);
  run.marks.emplace(run.citations);
  // The three passes run in order of importance, since they draw on the same budget: primary
  // pictures of the candidates first, then cited pages, then the other pictures. In another order
  // the lesser pictures could use it up before the main ones are loaded.
  gather_member_media(run.codec, run.members, input, MediaPass::primary, run.budget, run.media);
  gather_pages(run);
  gather_member_media(run.codec, run.members, input, MediaPass::other, run.budget, run.media);
  const std::string main = bands(run, members);
  const std::string how = reached(input);
  const std::string cited = sources(run);
  const std::string title = escape_html(input.title);
  const auto n = candidates_in_play(input);
  std::string out = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title><style>" +
                    kStylesheet + run.page_rules + "</style></head><body><header><h1>" + title +
                    "</h1><p class=\"meta\">" + std::to_string(n) + " candidate" + plural(n);
  if (input.generated) out += " &#183; " + escape_html(*input.generated);
  out += "</p><p class=\"status\">" + escape_html(ranking_status_sentence(input.ranking.status)) +
         "</p></header><main>" + main + "</main>" + how + cited;
  // These figures come from the ranking itself, while the section on how the decision was reached
  // prints those of the pair evidence; the two are not reconciled here.
  const auto& s = input.ranking.stats;
  out += "<section class=\"rests\"><h2>Decision summary</h2><dl class=\"stats\"><dt>" + std::to_string(s.direct_relations) +
         "</dt><dd>decisions made</dd><dt>" + std::to_string(s.inferred_relations) +
         "</dt><dd>inferred, never asked</dd><dt>" + std::to_string(s.unresolved_pairs) +
         "</dt><dd>unresolved pairs</dd><dt>" + std::to_string(s.conflicts) +
         "</dt><dd>contradictions</dd></dl><p class=\"footnote\">Positions are derived from the comparisons, never "
         "entered. A band such as [3\u20136] means those candidates share a range and were not compared with each "
         "other, so no order among them has been earned.</p></section></body></html>";
  return out;
}

}  // namespace kestrabel::exporting
