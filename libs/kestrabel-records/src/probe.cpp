/*
 * Runs a piece of text through the reader of a record type chosen by name and returns the result
 * as one string. probe_record looks the name up in a fixed table of function pointers and calls
 * the one it finds with the mode and the text. Most rows point at the shared probe_line template,
 * while commands have a function of their own because they are read through read_command_json. The
 * list of names is derived from the same table, so the two cannot drift apart.
 */
#include "kestrabel/records/probe.hpp"

#include <array>

#include "kestrabel/records/annotation.hpp"
#include "kestrabel/records/answers.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/records/command_read.hpp"
#include "kestrabel/records/goal.hpp"
#include "kestrabel/records/imported.hpp"
#include "kestrabel/records/interpreted.hpp"
#include "kestrabel/records/provenance.hpp"
#include "kestrabel/records/region.hpp"
#include "kestrabel/records/requirement.hpp"
#include "kestrabel/records/source_block.hpp"

namespace kestrabel::records {
namespace {

using Probe = std::string (*)(ReadMode, std::string_view);

// The mode is accepted only to fit the Probe signature: read_command_json sets its own read
// options, so both the text and the answer are independent of it.
std::string probe_command(ReadMode, std::string_view text) {
  json::Read<Command> read = read_command_json(text);
  json::Writer w;
  w.begin_object();
  if (read) {
    w.key("ok");
    // The command is already JSON text, so it goes in raw; w.string would quote it a second time.
    w.raw(*write_command_json(*read));
  } else {
    // Unreadable text is an answer here, not a failure: the caller still gets a complete object,
    // with "err" in place of "ok".
    w.member("err", read.error().message());
  }
  w.end_object();
  return w.take();
}

// Names the probe_line instance for T as a constant of type Probe, so the table below can hold it.
template <class T>
constexpr Probe probe_as = probe_line<T>;

struct Entry {
  std::string_view name;
  Probe probe;
};

// The array's size is deduced from its rows, so adding a type takes one row. Names have to stay
// distinct, because the lookup stops at the first match.
constexpr std::array kEntries = {
    Entry{"Command", probe_command},
    Entry{"Outcome", probe_as<Outcome>},
    Entry{"JudgementSource", probe_as<JudgementSource>},
    Entry{"Attribution", probe_as<Attribution>},
    Entry{"RetireReason", probe_as<RetireReason>},
    Entry{"AttrValue", probe_as<AttrValue>},
    Entry{"AttributeValue", probe_as<AttributeValue>},
    Entry{"ValueSource", probe_as<ValueSource>},
    Entry{"ReviewState", probe_as<ReviewState>},
    Entry{"Provenance", probe_as<Provenance>},
    Entry{"FocalRegion", probe_as<FocalRegion>},
    Entry{"TextSpan", probe_as<TextSpan>},
    Entry{"Annotation", probe_as<Annotation>},
    Entry{"AnnotationSubject", probe_as<AnnotationSubject>},
    Entry{"AnnotationLocus", probe_as<AnnotationLocus>},
    Entry{"Requirement", probe_as<Requirement>},
    Entry{"RequirementTest", probe_as<RequirementTest>},
    Entry{"RequirementMark", probe_as<RequirementMark>},
    Entry{"RequirementOp", probe_as<RequirementOp>},
    Entry{"RequirementUnit", probe_as<RequirementUnit>},
    Entry{"Pairing", probe_as<Pairing>},
    Entry{"RankingGoal", probe_as<RankingGoal>},
    Entry{"SourceBlock", probe_as<SourceBlock>},
    Entry{"BlockPlacement", probe_as<BlockPlacement>},
    Entry{"Holder", probe_as<Holder>},
    Entry{"PlacedBy", probe_as<PlacedBy>},
    Entry{"ImportedReading", probe_as<ImportedReading>},
    Entry{"ImportedMedia", probe_as<ImportedMedia>},
    Entry{"MediaKind", probe_as<MediaKind>},
    Entry{"MediaRole", probe_as<MediaRole>},
    Entry{"Imported", probe_as<Imported>},
    Entry{"Refreshed", probe_as<Refreshed>},
    Entry{"RefreshedContent", probe_as<RefreshedContent>},
    Entry{"Interpreted", probe_as<Interpreted>},
    Entry{"Extracted", probe_as<Extracted>},
    Entry{"Attached", probe_as<Attached>},
    Entry{"Status", probe_as<Status>},
};

// Copies the names at compile time into static storage, in table order, so the span returned below
// stays valid for the whole run.
constexpr auto kNames = [] {
  std::array<std::string_view, kEntries.size()> names{};
  for (std::size_t i = 0; i < kEntries.size(); ++i) names[i] = kEntries[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> probe_type_names() { return kNames; }

// The name must match exactly.
std::optional<std::string> probe_record(std::string_view type, ReadMode mode, std::string_view text) {
  for (const Entry& entry : kEntries) {
    if (entry.name == type) return entry.probe(mode, text);
  }
  // Empty means that no row has this name, which differs from text the chosen type could not read.
  return std::nullopt;
}

}  // namespace kestrabel::records
