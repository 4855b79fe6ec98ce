/*
 * Turns a held reading and the caller's choices into recorded candidates. take_held_reading takes
 * the reading out of the pending state, places added names in documents, and passes both to
 * assign_kept_paragraphs, which shares the paragraphs out among the names. keep_candidates_work
 * then records the candidates first and one reading per document after that, because block
 * placements refer to the candidate ids. Keep ids are positions in the held documents, so neither
 * documents nor proposals may be reordered while a reading is held. A failure before the
 * candidates are recorded puts the reading back for another try.
 */
#include <algorithm>
#include <map>
#include <set>

#include "handler_kit.hpp"
#include "kestrabel/core/import/documents.hpp"
#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/import/record_import.hpp"
#include "kestrabel/core/proposing/proposing.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/text/paragraphs.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::core::proposing {

namespace fs = std::filesystem;
using importing::path_text;

namespace {

// Both numbers count from zero, so "0:2" is the third proposal of the first document. An id in the
// keep list that matches no position has no effect.
std::string candidacy_id(std::size_t document, std::size_t proposal) {
  return std::to_string(document) + ":" + std::to_string(proposal);
}

// Must agree with the early branch in assign_kept_paragraphs: documents without text or with
// ready-made blocks ignore added names there, so a name placed in one would be lost.
bool eligible_for_names(const DocumentReading& doc) { return !doc.document_text.text.empty() && !doc.blocks; }

// A name that competes for paragraphs. The proposal is an index into the document's candidates,
// and it is empty for an added name; that difference steers the choice of owner below.
struct KeptName {
  std::string name;
  std::optional<std::size_t> proposal;
};

// The relative path is what gets matched against titles, while the full path is what gets
// attached.
struct RelatedFile {
  fs::path path;
  fs::path relative;
  records::MediaKind kind;
};

// Gives, for example, "staff.xlsx#Team:4-9". The sheet part is left out when there is none, and a
// fact on a single line ends in ":4" without a range.
std::string source_ref(const ProposedCandidate& c, const ProposedFact& fact) {
  std::string reference = path_text(c.document);
  if (c.sheet) reference += "#" + *c.sheet;
  reference += ":" + std::to_string(fact.line_start);
  if (fact.line_end != fact.line_start) reference += "-" + std::to_string(fact.line_end);
  return reference;
}

}  // namespace

// Hash marks at the start are dropped so that headings count too: "## Ann Lee" opens with "ann".
bool opens_with_name(std::string_view paragraph, std::string_view name) {
  name = ingest::trim_unicode(name);
  // Any text starts with an empty prefix, so without this check a blank name would claim every
  // paragraph.
  if (name.empty()) return false;
  paragraph = ingest::trim_unicode_start(paragraph);
  while (!paragraph.empty() && paragraph.front() == '#') paragraph.remove_prefix(1);
  paragraph = ingest::trim_unicode_start(paragraph);
  return ascii_starts_with_folded(paragraph, name);
}

// Gives each paragraph to at most one name, in reading order, then builds one candidate per name,
// even for a name that received nothing. Say Ann holds paragraphs 1 and 2, Bob holds 3 and 4, and
// no added name opens any of them. Keeping Ann alone gives her all four, since 3 and 4 follow the
// last owner. Keeping Bob alone leaves out 1 and 2, since no owner came before them, unless one
// opens with his name.
std::vector<ProposedCandidate> assign_kept_paragraphs(const std::vector<DocumentReading>& documents,
                                                      const std::vector<std::string>& keep,
                                                      const std::vector<std::vector<std::string>>& added) {
  std::set<std::string, std::less<>> kept_ids(keep.begin(), keep.end());
  std::vector<ProposedCandidate> out;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const DocumentReading& doc = documents[d];
    std::vector<std::size_t> kept;
    for (std::size_t p = 0; p < doc.candidates.size(); ++p) {
      if (kept_ids.contains(candidacy_id(d, p))) kept.push_back(p);
    }
    // With no text to split, or with blocks already made, the kept proposals pass through
    // unchanged.
    if (doc.document_text.text.empty() || doc.blocks) {
      for (std::size_t p : kept) out.push_back(doc.candidates[p]);
      continue;
    }
    std::vector<KeptName> names;
    // Kept titles go in before added names. The search for an opener stops at the first match, so
    // a kept title wins when both open the same paragraph.
    for (std::size_t p : kept) names.push_back(KeptName{doc.candidates[p].title, p});
    if (d < added.size()) {
      for (const auto& name : added[d]) names.push_back(KeptName{name, std::nullopt});
    }
    if (names.empty()) continue;
    auto paragraphs = ingest::split_paragraphs(doc.document_text.text);
    // Covers dropped proposals as well as kept ones, so that a paragraph of a dropped proposal can
    // be told from one that no proposal held. If two proposals list the same label, the later one
    // counts.
    std::map<std::string, std::size_t, std::less<>> holders;
    for (std::size_t p = 0; p < doc.candidates.size(); ++p) {
      for (const auto& label : doc.candidates[p].paragraphs) holders[label] = p;
    }
    // Translates a proposal index into an index in names; empty means the proposal was not kept.
    // Added names carry no proposal and so cannot match.
    auto kept_entry = [&](std::size_t proposal) -> std::optional<std::size_t> {
      for (std::size_t n = 0; n < names.size(); ++n) {
        if (names[n].proposal == proposal) return n;
      }
      return std::nullopt;
    };
    std::vector<std::vector<std::size_t>> given(names.size());
    // The name that received the most recently placed paragraph. Paragraphs that are left out do
    // not reset it.
    std::optional<std::size_t> last;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
      std::optional<std::size_t> opener;
      for (std::size_t n = 0; n < names.size() && !opener; ++n) {
        if (opens_with_name(paragraphs[p].text, names[n].name)) opener = n;
      }
      auto held = holders.find(paragraphs[p].id);
      std::optional<std::size_t> kept_holder;
      if (held != holders.end()) kept_holder = kept_entry(held->second);
      std::optional<std::size_t> to;
      // An added name takes a paragraph it opens even from a kept proposal that held it.
      if (opener && !names[*opener].proposal) {
        to = opener;
      } else if (opener) {
        // A paragraph opening with a kept title still stays with its own kept holder, and goes to
        // the opener if the holder was dropped. If no proposal held it, it is left out.
        if (held != holders.end()) to = kept_holder ? kept_holder : opener;
      } else if (kept_holder) {
        to = kept_holder;
      } else if (held != holders.end()) {
        // The holder was dropped, so its text joins the name before it, or is left out if there is
        // none yet.
        to = last;
      } else if (last && !names[*last].proposal) {
        // Unheld text continues an added name, which has no proposed paragraphs to mark its
        // extent. After a kept proposal it is left out.
        to = last;
      }
      if (!to) continue;
      given[*to].push_back(p);
      last = to;
    }
    std::vector<ProposedCandidate> made;
    for (std::size_t n = 0; n < names.size(); ++n) {
      ProposedCandidate c;
      c.document = doc.path;
      c.title = names[n].name;
      for (std::size_t p : given[n]) {
        c.paragraphs.push_back(paragraphs[p].id);
        if (!c.text.empty()) c.text += "\n\n";
        c.text += paragraphs[p].text;
      }
      if (names[n].proposal) {
        // Facts come over whole, whichever paragraphs the candidate ended up with. Added names
        // start with none.
        c.facts = doc.candidates[*names[n].proposal].facts;
        c.provenances = doc.candidates[*names[n].proposal].provenances;
      }
      made.push_back(std::move(c));
    }
    if (!doc.media.empty()) {
      std::vector<std::vector<std::string>> owners;
      for (const auto& c : made) owners.push_back(c.paragraphs);
      std::vector<std::uint64_t> offsets;
      for (const auto& m : doc.media) offsets.push_back(m.offset);
      // The owners list runs parallel to made, so a located index is also a candidate index. A
      // picture without a result is not attached to anything.
      auto located = ingest::locate_in_paragraphs(doc.document_text.text, owners, offsets);
      for (std::size_t m = 0; m < located.size(); ++m) {
        if (located[m]) made[*located[m]].media.push_back(records::Attached{doc.media[m].path, doc.media[m].kind});
      }
    }
    for (auto& c : made) out.push_back(std::move(c));
  }
  return out;
}

// The lists targets, interpreted and ids get one entry per candidate in the same order, so a
// candidate index works in each. The recorded flag reaches the caller even when a later step
// fails.
Result<InterpretOutcome> keep_candidates_work(AppStates& states, WorkspaceState& workspace, const std::string& decision,
                                              const std::vector<ProposedCandidate>& candidates,
                                              const std::vector<DocumentReading>& documents,
                                              const std::optional<fs::path>& pictures,
                                              const std::optional<fs::path>& related, bool& recorded) {
  std::vector<RelatedFile> related_files;
  if (related) {
    auto scanned = ingest::scan_folder(*related, ingest::ScanOptions{2147483648, true, false});
    // A failed scan is not an error here: the candidates are kept without related files.
    if (scanned) {
      for (const auto& record : scanned.value().records) {
        if (record.kind == records::MediaKind::Text || record.kind == records::MediaKind::Document) continue;
        related_files.push_back(RelatedFile{record.path, record.relative_path, record.kind});
      }
    }
  }
  std::vector<std::string> titles;
  for (const auto& c : candidates) titles.push_back(c.title);
  // The title each related file belongs to, once per file.
  std::vector<std::optional<std::string>> owners;
  for (const auto& file : related_files) owners.push_back(importing::match_related_file(file.relative, titles));

  std::vector<records::Interpreted> interpreted;
  std::vector<importing::ParagraphTarget> targets;
  std::vector<std::string> ids;
  {
    // The lock ends with this block, before record_for_decision is called.
    KESTRABEL_TRY(WorkspaceState::Lock held, workspace.lock());
    (void)held;
    for (const auto& c : candidates) {
      std::string id = new_id("cand-");
      std::vector<records::Attached> media;
      for (std::size_t f = 0; f < related_files.size(); ++f) {
        // Titles must be equal to the letter, and two candidates with the same title both get the
        // file.
        if (owners[f] == c.title)
          media.push_back(records::Attached{path_text(related_files[f].path), related_files[f].kind});
      }
      for (const auto& m : c.media) media.push_back(m);
      std::vector<records::Extracted> facts;
      // A fact needs its provenance at the same index; with three facts and two provenances, two
      // are recorded.
      for (std::size_t f = 0; f < std::min(c.facts.size(), c.provenances.size()); ++f) {
        facts.push_back(records::Extracted{c.facts[f].key, c.facts[f].value, source_ref(c, c.facts[f]),
                                           c.provenances[f], c.facts[f].proposed});
      }
      // Facts are copied here and moved on the next line, and the id is copied there before it
      // moves into ids, so these three lines must keep their order.
      targets.push_back(importing::ParagraphTarget{c.title, c.paragraphs, c.text, facts});
      interpreted.push_back(records::Interpreted{id, c.title, c.text, std::move(facts), std::move(media)});
      ids.push_back(std::move(id));
    }
  }
  if (!interpreted.empty()) {
    KESTRABEL_TRY_VOID(record_for_decision(workspace, decision,
                                           records::Command{records::Command::AddInterpreted{std::move(interpreted)}}));
    recorded = true;
  }
  // Candidates grouped by document, in order of first appearance.
  std::vector<std::pair<fs::path, std::vector<std::size_t>>> groups;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == candidates[i].document; });
    if (group == groups.end()) {
      groups.push_back({candidates[i].document, {i}});
    } else {
      group->second.push_back(i);
    }
  }
  // Named members, not a structured binding: clang 14 (the fuzzing build)
  // cannot capture a binding in a lambda.
  for (const auto& group : groups) {
    const fs::path& document = group.first;
    // These are indexes into candidates, whereas block targets below are positions in this list.
    // With members {2, 5}, target 1 means candidate 5 and its id.
    const std::vector<std::size_t>& members = group.second;
    auto doc = std::find_if(documents.begin(), documents.end(), [&](const auto& d) { return d.path == document; });
    if (doc == documents.end()) continue;
    std::vector<importing::ReadBlock> result;
    if (!doc->blocks) {
      std::vector<importing::ParagraphTarget> group_targets;
      for (std::size_t i : members) group_targets.push_back(targets[i]);
      result =
          importing::interpret_paragraphs(path_text(document), decision, doc->document_text, group_targets, pictures);
    } else {
      // Ready-made blocks are not interpreted again; a block goes to each member that lists its id
      // among its paragraphs.
      for (const auto& block : *doc->blocks) {
        importing::ReadBlock read{block, {}};
        for (std::size_t g = 0; g < members.size(); ++g) {
          const auto& labels = candidates[members[g]].paragraphs;
          if (std::find(labels.begin(), labels.end(), block.id) != labels.end()) read.targets.push_back(g);
        }
        result.push_back(std::move(read));
      }
    }
    if (result.empty()) continue;
    records::Command::RecordReading reading;
    reading.document = path_text(document);
    for (auto& read : result) {
      // A block that nobody holds is still recorded, but without a placement. Its id must be read
      // before the block is moved below.
      if (!read.targets.empty()) {
        records::BlockPlacement placement{read.block.id, {}};
        for (std::size_t g : read.targets)
          placement.held_by.push_back(records::Holder{ids[members[g]], records::PlacedBy::Reader});
        reading.placements.push_back(std::move(placement));
      }
      reading.blocks.push_back(std::move(read.block));
    }
    KESTRABEL_TRY_VOID(record_for_decision(workspace, decision, records::Command{std::move(reading)}));
  }
  KESTRABEL_TRY(std::string view, kit::view_json(states, workspace, decision));
  return InterpretOutcome{std::move(view), {}};
}

// The mutex is held for the whole call, so two callers cannot keep the same reading. The checks
// come before anything is taken, which leaves a held reading in place when the id does not match.
Result<InterpretOutcome> take_held_reading(AppStates& states, WorkspaceState& workspace, PendingState& pending,
                                           std::string_view reading, const std::vector<std::string>& keep,
                                           const std::vector<std::string>& add) {
  std::lock_guard<std::mutex> hold(pending.mutex);
  if (pending.poisoned) return fail(std::string(POISONED));
  if (!pending.held) return fail(std::string(NOT_HELD));
  if (pending.held->reading != reading) return fail(std::string(REPLACED));
  HeldReading taken = std::move(*pending.held);
  pending.held.reset();
  try {
    std::set<std::string, std::less<>> kept_ids(keep.begin(), keep.end());
    std::vector<std::string> kept_titles;
    for (std::size_t d = 0; d < taken.documents.size(); ++d) {
      for (std::size_t p = 0; p < taken.documents[d].candidates.size(); ++p) {
        if (kept_ids.contains(candidacy_id(d, p))) kept_titles.push_back(taken.documents[d].candidates[p].title);
      }
    }
    std::vector<std::vector<std::string>> added(taken.documents.size());
    for (const auto& raw : add) {
      std::string_view name = ingest::trim_unicode(raw);
      if (name.empty()) continue;
      // Accepted names join kept_titles as well, so " Ann" and "ann" in one request produce a
      // single candidate.
      if (std::any_of(kept_titles.begin(), kept_titles.end(), [&](const auto& t) { return same_name(t, name); }))
        continue;
      std::optional<std::size_t> target;
      // The earliest eligible document with a paragraph opening with the name is preferred.
      // Failing that, the loop below takes the first eligible document, and with none the name is
      // dropped.
      for (std::size_t d = 0; d < taken.documents.size() && !target; ++d) {
        if (!eligible_for_names(taken.documents[d])) continue;
        for (const auto& p : ingest::split_paragraphs(taken.documents[d].document_text.text)) {
          if (opens_with_name(p.text, name)) {
            target = d;
            break;
          }
        }
      }
      for (std::size_t d = 0; d < taken.documents.size() && !target; ++d) {
        if (eligible_for_names(taken.documents[d])) target = d;
      }
      if (!target) continue;
      added[*target].emplace_back(name);
      kept_titles.emplace_back(name);
    }
    auto candidates = assign_kept_paragraphs(taken.documents, keep, added);
    bool recorded = false;
    auto outcome = keep_candidates_work(states, workspace, taken.decision, candidates, taken.documents, taken.pictures,
                                        taken.related, recorded);
    // Once the candidates are recorded the reading is spent: holding it
    // again would let a retry make every candidate twice.
    if (!outcome && !recorded) pending.held = std::move(taken);
    return outcome;
  } catch (...) {
    // The reading has already left the pending state and is lost with the exception, so later
    // calls are told of that state instead of finding nothing held.
    pending.poisoned = true;
    throw;
  }
}

std::string write_interpret_outcome(const InterpretOutcome& outcome) {
  json::Writer w;
  w.begin_object();
  w.key("view");
  // The view is already JSON text from view_json; writing it as a string value would quote it.
  w.raw(outcome.view);
  w.key("unread");
  write_unread(w, outcome.unread);
  w.end_object();
  return w.take();
}

}  // namespace kestrabel::core::proposing
