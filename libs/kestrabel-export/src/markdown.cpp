/*
 * Builds a decision report as one Markdown string from a ReportInput. markdown_report groups the
 * candidates, fixes their report order, derives the citation list from that order, and then has
 * each section appended to a single output string that the writers share by reference. The order
 * of those calls is therefore the order on the page, from the ranking down to the sources. Titles,
 * notes and judges' words pass through an escaping helper before they join the report's own
 * markup, and the helpers differ in whether the text can start a line, sits in a table cell or
 * runs inside a sentence.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kestrabel/export/citation.hpp"
#include "kestrabel/export/markdown.hpp"
#include "kestrabel/export/report.hpp"
#include "kestrabel/export/wording.hpp"
#include "unicode.hpp"

namespace kestrabel::exporting {

// Puts a backslash before characters Markdown could read as markup. One set is escaped every time,
// the other only when strong is set, so "a_b*" becomes "a_b\*", or "a\_b\*" with strong. Working
// byte by byte leaves UTF-8 intact, since the bytes of a multi-byte character never equal an ASCII
// one. Ampersands and markers that matter only at the start of a line are left to the callers.
std::string escape_markdown_text(std::string_view text, bool strong) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const bool always = c == '*' || c == '<' || c == '[' || c == '\\' || c == ']' || c == '`' || c == '|';
    const bool when_strong = c == '#' || c == '>' || c == '_' || c == '~';
    if (always || (strong && when_strong)) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// Escapes "&" so that text such as "&lt;" is shown as typed instead of being read as an entity. It
// has to run after escape_markdown_text: the other way round, the backslash added here would
// itself be escaped and the ampersand would be live again.
std::string ampersands(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Escapes text that may open a Markdown line, where a few more characters gain a meaning. The
// checks look at the already escaped text, so a leading "#", ">" or "*" has its backslash by then
// and only list, rule and underline markers and numbered items remain.
std::string escape_markdown_line(std::string_view line) {
  std::string out = ampersands(escape_markdown_text(line, true));
  if (out.empty()) return out;
  if (out[0] == '+' || out[0] == '-' || out[0] == '=') return "\\" + out;
  // A number followed by "." or ")" would start an ordered list. The backslash goes before the
  // punctuation, because Markdown does not treat a backslash before a digit as an escape: "12.
  // Oak" becomes "12\. Oak", while "12 oaks" and a bare "12" stay as they are.
  std::size_t digits = 0;
  while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
  if (digits > 0 && digits < out.size() && (out[digits] == '.' || out[digits] == ')')) out.insert(digits, "\\");
  return out;
}

// Escapes text line by line and keeps its line breaks, turning "\r\n" into "\n". A final newline
// adds no empty last line, so "a\n" gives "a", while blank lines inside the text survive.
std::string markdown_block(std::string_view text) {
  std::string out;
  // Tracked apart from out.empty(), because a leading blank line leaves out empty: "\nb" must
  // still yield a newline before "b".
  bool first = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    out += escape_markdown_line(line);
    first = false;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// Prepares text for a table cell. Whitespace is collapsed first because a line break would end the
// row, and the escaping covers "|" whatever strong says, so the text cannot open another column.
// Markers for the start of a line need no care, as a row begins with the table's own "|".
std::string markdown_cell(std::string_view text, bool strong) {
  return ampersands(escape_markdown_text(collapse_whitespace(text), strong));
}

namespace {

// Makes a title, label or remark fit on one line of the report. Collapsing the whitespace before
// the block escaping leaves a single line to escape, which headings, list items and quote lines
// built around the result depend on.
std::string name(std::string_view text) { return markdown_block(collapse_whitespace(text)); }

std::string plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

// Picks the first name that is more than whitespace: the judge, then the owner, then a fixed
// phrase. The chosen name is returned untrimmed and unescaped, so callers pass it through name().
std::string judge_name(const std::string& judge, const std::string& owner) {
  if (!unicode::trim(judge).empty()) return judge;
  if (!unicode::trim(owner).empty()) return owner;
  return "the owner";
}

const std::string& title_of(const store::Candidate& candidate) { return candidate.title; }

// Rounds down to whole units: 999 ms is "briefly", 59999 ms is "about 59s" and 90000 ms is "about
// 1m". A negative duration also comes out as "briefly".
std::string open_duration(std::int64_t ms) {
  if (ms < 1000) return "briefly";
  if (ms < 60000) return "about " + std::to_string(ms / 1000) + "s";
  return "about " + std::to_string(ms / 60000) + "m";
}

std::string share_text(double viewed) {
  double clamped = viewed;
  // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 along
  // with negative values. After both limits the text is at most "100%", which fits the buffer.
  // Rounding is to the nearest percent, so 0.996 prints as "100%".
  if (!(clamped >= 0)) clamped = 0;
  if (clamped > 1) clamped = 1;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.0f%%", clamped * 100);
  return buffer;
}

// Appends the account of who judged what, or nothing when there is no evidence to report. The
// blind count, the judge tally and the model pulls are not part of that test, so they do not open
// the section on their own.
void write_reached(std::string& out, const ReportInput& input) {
  const PairEvidence& e = input.pair_evidence;
  if (e.direct_comparisons == 0 && e.inferred_relations == 0 && e.judges_words.empty() && e.inferred_pairs.empty() &&
      e.limited_views.empty() && e.outside_opens.empty() && !e.contradicted) {
    return;
  }
  out += "## How this decision was reached\n\nThis section records who judged the comparisons, what was inferred "
         "rather than asked, and where the result is still uncertain.\n\n";
  out += "### Who judged\n\n| | |\n|---|---|\n";
  out += "| Direct comparisons | " + std::to_string(e.direct_comparisons) + " |\n";
  out += "| Judged by a person | " + std::to_string(e.judged_by_person) + " |\n";
  out += "| Judged by a model | " + std::to_string(e.judged_by_model) + " |\n";
  out += "| Inferred, never asked | " + std::to_string(e.inferred_relations) + " |\n\n";
  if (e.inferred_relations != 0) {
    out += "The inferred relations had no judge: they follow by transitivity from the direct comparisons and were "
           "never themselves asked.\n\n";
  }
  if (e.blind_comparisons != 0) {
    out += std::to_string(e.blind_comparisons) + " of the direct comparisons " +
           (e.blind_comparisons == 1 ? "was" : "were") +
           " made with the identities hidden, so the choice fell on the evidence rather than the name.\n\n";
  }
  if (!e.judges.empty()) {
    // Joins the judges into one sentence, for example "Directly judged by the owner: 3, X (a
    // model): 2." The separator goes before each item but the first, so no trailing comma has to
    // be removed.
    std::string items;
    for (std::size_t i = 0; i < e.judges.size(); ++i) {
      if (i > 0) items += ", ";
      items += name(judge_name(e.judges[i].name, input.owner_name));
      if (e.judges[i].is_model) items += " (a model)";
      items += ": " + std::to_string(e.judges[i].count);
    }
    out += "Directly judged by " + items + ".\n\n";
  }
  out += "### Comparison setup\n\n";
  out += side_placement_text(e.sides_recorded, e.decided, e.left_wins) + "\n\n";
  if (!e.model_pulls.empty()) {
    out += "Each model judge's answer carries what it pulled before giving it:\n\n";
    for (const auto& pull : e.model_pulls) {
      out += "- " + name(judge_name(pull.judge, input.owner_name)) + ", " + name(pull.left) + " vs " +
             name(pull.right) + ": " + name(pull.text) + "\n";
    }
    out += "\n";
  }
  out += "### What this does not settle\n\n";
  if (e.contradicted) {
    out += "The direct preferences contradict each other, so no order is reported above, and the ranking names this "
           "too.\n\n";
  }
  // The reassuring paragraph makes a claim about each of these lists, so it may appear only when
  // all of them are empty and nothing is contradicted. A new kind of uncertainty has to be added
  // to this condition as well as to the branch below. With a contradiction alone, the branch below
  // prints nothing further.
  if (!e.contradicted && e.inferred_pairs.empty() && e.limited_views.empty() && e.outside_opens.empty()) {
    out += "Every pair in the order was compared directly, so none of it rests on inference. No comparison was "
           "answered after limited viewing of a side, and no judgement rested on a file opened outside Kestrabel. "
           "Nothing above is left unresolved.\n\n";
  } else {
    if (!e.inferred_pairs.empty()) {
      const auto n = e.inferred_pairs.size();
      out += std::to_string(n) + " pair" + plural(n) + " in the order " + (n == 1 ? "holds" : "hold") +
             " their place by inference alone, never put to a judge directly. Each follows by transitivity from "
             "comparisons that were made, and a challenge to it is answered by that chain rather than by a "
             "comparison that happened:\n\n";
      // A decision's few titles make up its many pairs: each is escaped once.
      std::unordered_map<std::string_view, std::string> names;
      // The map's keys are views of the titles held in the pair evidence, not copies, so those
      // strings must stay in place while the map is in use. The returned reference stays valid
      // when later titles are added, since an unordered_map does not move its elements on growth.
      auto named = [&names](const std::string& title) -> const std::string& {
        auto found = names.find(title);
        if (found == names.end()) found = names.emplace(title, name(title)).first;
        return found->second;
      };
      for (const auto& pair : e.inferred_pairs) {
        out += "- ";
        out += named(pair.a);
        out += " and ";
        out += named(pair.b);
        out += '\n';
      }
      out += "\n";
    }
    if (!e.limited_views.empty()) {
      const auto n = e.limited_views.size();
      out += std::to_string(n) + " comparison" + (n == 1 ? " was" : "s were") +
             " answered after limited viewing of one side:\n\n";
      for (const auto& view : e.limited_views) {
        out += "- " + name(view.left) + " vs " + name(view.right) + ": " + share_text(view.viewed) + " of " +
               name(view.side) + " was viewed\n";
      }
      out += "\n";
    }
    if (!e.outside_opens.empty()) {
      const auto n = e.outside_opens.size();
      out += std::to_string(n) + " judgement" + plural(n) +
             " rested on a file opened in the application that owns it, and that evidence Kestrabel never held and "
             "cannot show here:\n\n";
      for (const auto& open : e.outside_opens) {
        out += "- " + name(open.name);
        // The duration is optional; without one the file is listed by name alone instead of with a
        // made-up time.
        if (open.duration_ms) out += " (open " + open_duration(*open.duration_ms) + ")";
        out += "\n";
      }
      out += "\n";
    }
  }
  if (!e.judges_words.empty()) {
    out += "### The judges' own words\n\n";
    for (const auto& words : e.judges_words) {
      out += "> " + name(words.words) + "\n";
      // The bare ">" line keeps the attribution inside the same quotation but in a paragraph of
      // its own. The blank line after it ends the quotation, so the next judge's words do not run
      // into this one.
      out += ">\n> *" + name(judge_name(words.judge, input.owner_name)) + ", on " + name(words.left) + " vs " +
             name(words.right) + "*\n\n";
    }
  }
}

// Appends one candidate: title, stage, files, facts and notes, leaving out the parts that are
// empty. The citation marks must come from the same citation list that write_sources prints, or
// the marks in the table would point at the wrong entries.
void write_candidate(std::string& out, const store::Candidate& candidate, const CitationMarks& citations) {
  out += "### " + name(title_of(candidate)) + "\n\n";
  if (candidate.subtitle && !candidate.subtitle->empty()) out += "*" + name(*candidate.subtitle) + "*\n\n";
  out += std::string("Stage: ") + stage_word(candidate.status) + "\n\n";
  if (!candidate.media.empty()) {
    out += "Files:\n\n";
    for (const auto& item : candidate.media) {
      out += "- " + markdown_cell(member_file_path(candidate.title, item.path), false) + " (" +
             media_kind_word(item.kind) + (item.missing ? ", missing" : "") + ")\n";
    }
    out += "\n";
  }
  if (!candidate.attributes.empty()) {
    // A first pass over the attributes decides whether the table needs a third column, because the
    // header is written before any row. One cited attribute is enough to add it.
    bool cited = false;
    for (const auto& [key, value] : candidate.attributes) {
      if (read_from_cell(citations, candidate.id, key, value)) cited = true;
    }
    out += cited ? "| Field | Value | Read from |\n|---|---|---|\n" : "| Field | Value |\n|---|---|\n";
    for (const auto& [key, value] : candidate.attributes) {
      // The unverified note is added after the escaping, so its asterisks still work as emphasis
      // while those in the value do not.
      out += "| " + markdown_cell(fact_label(key), true) + " | " + markdown_cell(report_cell_value(value), true) +
             (is_unverified(value) ? " *(unverified)*" : "");
      if (cited) {
        auto from = read_from_cell(citations, candidate.id, key, value);
        // An uncited attribute gets an empty cell here, so that each row has as many columns as
        // the header.
        out += " | " + (from ? markdown_cell(*from, false) : std::string());
      }
      out += " |\n";
    }
    out += "\n";
  }
  // Notes keep their line breaks, unlike titles and subtitles, which are folded onto one line.
  if (!candidate.notes.empty()) out += markdown_block(candidate.notes) + "\n\n";
}

// Appends one quotation per citation, with the surrounding text outside the quotation marks.
// Entries are printed in the order given, so the opening sentence about candidate order holds only
// if the list was built from the order used for the candidates.
void write_sources(std::string& out, const std::vector<CitationEntry>& citations) {
  if (citations.empty()) return;
  out += "## Sources\n\nOne entry for every value read out of a document, in the order the candidates appear above. "
         "**The words in quotation marks are the document's own, and are what the citation covers.** The text around "
         "them is what the page says either side, printed so the quotation can be read in context rather than on its "
         "own: nothing outside the quotation marks is claimed as the value.\n\n";
  for (const auto& entry : citations) {
    out += "**" + entry.mark + "** \u00b7 " + escape_markdown_text(squeeze_whitespace(entry.candidate->title), false) +
           " \u00b7 " + escape_markdown_text(squeeze_whitespace(fact_label(*entry.key)), false) + "\n\n";
    // Dereferenced without a check: an entry may be in the list only if its value carries
    // provenance. The candidate, key and value are reached through pointers too, so the report
    // input must outlive the list.
    const auto& provenance = *entry.value->provenance;
    const PassageParts parts = passage_parts(provenance);
    const std::string before = escape_markdown_text(squeeze_whitespace(parts.before), true);
    const std::string after = escape_markdown_text(squeeze_whitespace(parts.after), true);
    const std::string quote = escape_markdown_text(squeeze_whitespace(parts.quote), true);
    std::string passage;
    // Trimming makes the quotation marks sit tight against the words. The result is a view into
    // quote, which lives until the end of this iteration. When nothing but whitespace was quoted,
    // the surrounding text is printed with no quotation marks at all, so no empty quotation
    // appears.
    const std::string_view trimmed = unicode::trim(quote);
    if (!trimmed.empty()) {
      passage = before + "**\u201c" + std::string(trimmed) + "\u201d**" + after;
    } else {
      passage = before + after;
    }
    out += "> " + std::string(unicode::trim(passage)) + "\n";
    const std::string source = citation_source_text(provenance, entry.value->source_ref);
    if (!source.empty()) {
      out += ">\n> *" + escape_markdown_text(squeeze_whitespace(source), false) + "*\n\n";
    } else {
      out += "\n";
    }
  }
}

}  // namespace

// Assembles the whole report. The report order is computed once and feeds both the citation list
// and the candidate sections, which keeps the marks and the sources in step.
std::string markdown_report(const ReportInput& input) {
  const ReportMembers members = collect_report_members(input);
  const auto order = members.in_report_order();
  const auto citations = citation_list(order);
  const auto& stats = input.ranking.stats;
  std::string out;
  out += "# " + name(input.title) + "\n\n";
  const auto n = candidates_in_play(input);
  out += std::to_string(n) + " candidate" + plural(n);
  if (input.generated) out += " \u00b7 " + *input.generated;
  out += "\n\n> " + ranking_status_sentence(input.ranking.status) + "\n\n";

  out += "## Ranking\n\n";
  if (members.placed.empty()) {
    out += "*Nothing has been ranked yet.*\n\n";
  } else {
    // Placed candidates arrive as pairs of row and candidate, and a row with several members
    // appears once for each. Comparing with the previous row's pointer tells a new row from a
    // further member, so the members of one row must stand next to each other in the list.
    const kernel::RankRow* previous = nullptr;
    for (const auto& [row, candidate] : members.placed) {
      if (row == previous) {
        out += "  - " + name(candidate->title) + "\n";
        continue;
      }
      previous = row;
      // A row covering several positions prints as a range: from 2 to 4 gives "[2–4]", while equal
      // ends give just "2".
      const std::string position = row->from == row->to
                                       ? std::to_string(row->from)
                                       : "[" + std::to_string(row->from) + "\u2013" + std::to_string(row->to) + "]";
      std::string suffix;
      if (row->kind == kernel::RowKind::Tied) suffix = " (equal)";
      if (row->kind == kernel::RowKind::Unresolved) suffix = " (unresolved)";
      if (row->kind == kernel::RowKind::Conflicted) suffix = " (contradictory)";
      // A lone member shares the line with its position. Otherwise the position gets its own line
      // and the first member is nested beneath it; the remaining members are added by the branch
      // at the top of the loop.
      if (row->members.size() <= 1) {
        out += "- **" + position + ".** " + name(candidate->title) + suffix + "\n";
      } else {
        out += "- **" + position + "**" + suffix + "\n";
        out += "  - " + name(candidate->title) + "\n";
      }
    }
    out += "\n";
  }
  if (!members.unplaced.empty()) {
    out += "### Not placed\n\nNever compared, so the ranking says nothing about them.\n\n";
    for (const auto* candidate : members.unplaced) out += "- " + name(candidate->title) + "\n";
    out += "\n";
  }
  if (!members.archived.empty()) {
    out += "### Archived\n\nSet aside, so not ranked.\n\n";
    for (const auto* candidate : members.archived) out += "- " + name(candidate->title) + "\n";
    out += "\n";
  }

  out += "## Decision summary\n\n| | |\n|---|---|\n";
  out += "| Decisions made directly | " + std::to_string(stats.direct_relations) + " |\n";
  out += "| Relations inferred, never asked | " + std::to_string(stats.inferred_relations) + " |\n";
  out += "| Pairs unresolved | " + std::to_string(stats.unresolved_pairs) + " |\n";
  out += "| Comparisons skipped | " + std::to_string(stats.skipped_pairs) + " |\n";
  out += "| Choices superseded | " + std::to_string(stats.superseded_events) + " |\n";
  out += "| Contradictions | " + std::to_string(stats.conflicts) + " |\n";
  // Shown only when something was withdrawn, unlike the other rows, which print even at zero.
  if (stats.retired_relations != 0) out += "| Withdrawn as stale | " + std::to_string(stats.retired_relations) + " |\n";
  out += "\n";
  if (stats.inferred_relations != 0) {
    out += std::to_string(stats.inferred_relations) +
           " of these relations were never asked about directly. They follow by transitivity from choices that "
           "were.\n\n";
  }
  if (stats.conflicts != 0) {
    out += "**" + std::to_string(stats.conflicts) + " contradiction" + plural(stats.conflicts) +
           " in the recorded choices.** These are kept rather than corrected. They usually mean the criteria shifted "
           "between comparisons.\n\n";
  }
  if (stats.retired_relations != 0) {
    out += std::to_string(stats.retired_relations) + " comparison" +
           (stats.retired_relations == 1 ? " was" : "s were") +
           " withdrawn as stale, so this ranking is narrower than the full history.\n\n";
  }

  write_reached(out, input);

  if (!order.empty()) {
    out += "## Candidates\n\n";
    // The marks are built once from the complete list, before any candidate is written, so that
    // every candidate looks up its citations in the same numbering.
    const CitationMarks marks(citations);
    for (const auto* candidate : order) write_candidate(out, *candidate, marks);
  }
  write_sources(out, citations);
  return out;
}

}  // namespace kestrabel::exporting
