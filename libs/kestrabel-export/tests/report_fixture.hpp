/*
 * Supplies the sample input that the HTML and Markdown tests share, along with the small builders
 * for candidates and attribute values it is made of. Each call returns a new object, so a test can
 * change its copy without touching another's. The tests rely on the order of candidates and rows
 * and on the exact counts and names, and the Markdown golden file is composed from this input, so
 * a change here reaches all of them.
 */
#pragma once

// A small decision for the report tests: a resolved first place, a tied
// pair, an unresolved band over 3 to 5, one unplaced candidate, cited and
// overridden facts, and an account of how it was reached.

#include <string>

#include "kestrabel/export/report.hpp"

namespace kestrabel::exporting::testing {

inline store::Candidate candidate(std::string id, std::string title) {
  store::Candidate c;
  c.id = std::move(id);
  c.title = std::move(title);
  return c;
}

// The value counts as entered by the user unless the caller names another source.
inline records::AttributeValue plain(records::AttrValue value, records::ValueSource source = records::ValueSource::User) {
  records::AttributeValue v;
  v.value = std::move(value);
  v.source = source;
  return v;
}

// Marks the value as extracted and attaches the quoted passage with the text on either side of it.
// Page, sheet and region stay unset; a caller that needs one sets it afterwards.
inline records::AttributeValue read_off(records::AttrValue value, std::string document, std::string before,
                                        std::string quote, std::string after) {
  auto v = plain(std::move(value), records::ValueSource::Extracted);
  records::Provenance p;
  p.document = std::move(document);
  p.span = {std::move(before), std::move(quote), std::move(after)};
  v.provenance = std::move(p);
  return v;
}

inline ReportInput sample_report(ReportFormat format) {
  using records::AttrValue;
  ReportInput in;
  in.format = format;
  // The ampersand and angle brackets need escaping in both output formats.
  in.title = "Q3 laptops & <docks>";
  in.generated = "2026-12-26";
  in.owner_name = "Ann";

  auto a = candidate("c1", "1. Basic");
  a.subtitle = "the cheap_one";
  a.status = records::Status::Considering;
  // Amounts are in hundredths, so 129900 is 1,299 pounds.
  a.attributes.emplace_back("price", plain(AttrValue{AttrValue::Currency{129900, "GBP"}}));
  auto weight = read_off(AttrValue{AttrValue::Number{1.2}}, "C:\\Manuals\\basic.pdf", "Weight ", "1.2 kg", " in total");
  weight.provenance->page = 4;
  a.attributes.emplace_back("weight_kg", weight);
  // The image is not flagged as missing although no such file is expected to exist, so the HTML
  // report finds out when it tries to read it. The document of the second candidate carries the
  // flag instead.
  a.media.push_back({"m1", "/home/ann/Shots/1. Basic/front.jpg", std::nullopt, records::MediaKind::Image,
                     records::MediaRole::Primary, std::nullopt, false, std::nullopt, std::nullopt});
  // Mixes Windows line breaks with characters that Markdown would read as a list and as emphasis.
  a.notes = "First line\r\n- second *line*\r\n";

  auto b = candidate("c2", "-Pro");
  auto battery = read_off(AttrValue{AttrValue::Text{"10h"}}, "reviews.csv", "row one\nbattery: ", "10 hours", "\nnext");
  b.attributes.emplace_back("battery_life", battery);
  auto over = read_off(AttrValue{AttrValue::Number{2}}, "x.pdf", "", "2 kg", "");
  // The user's 1.9 takes precedence over the quoted 2 kg.
  over.user_override = AttrValue{AttrValue::Number{1.9}};
  b.attributes.emplace_back("weight_kg", over);
  b.media.push_back({"m2", "D:\\gone\\data_sheet.pdf", std::nullopt, records::MediaKind::Document,
                     records::MediaRole::Document, std::nullopt, true, std::nullopt, std::nullopt});

  auto c = candidate("c3", "Air");
  c.attributes.emplace_back("price", plain(AttrValue{AttrValue::Currency{99900, "GBP"}}, records::ValueSource::Imported));
  c.attributes.back().second.source_ref = "https://shop.example/air";
  auto d = candidate("c4", "Duo");
  auto e = candidate("c5", "Edge");
  auto f = candidate("c6", "Flex");
  auto g = candidate("c7", "Never_seen");
  // The candidates are copied in here, so changes to the local variables after this line would
  // have no effect. Tests reach some of them by index.
  in.candidates = {a, b, c, d, e, f, g};

  using kernel::RankRow;
  using kernel::RowKind;
  in.ranking.status = kernel::OrderStatus::of(kernel::OrderStatus::Kind::PartialOrder);
  // c7 is in no row, which makes it the unplaced candidate, while "zz" is in a row but belongs to
  // no candidate.
  in.ranking.rows = {RankRow{1, 1, RowKind::Resolved, {"c1"}}, RankRow{2, 2, RowKind::Resolved, {"c2"}},
                     RankRow{3, 5, RowKind::Unresolved, {"c3", "c4", "c5"}}, RankRow{6, 6, RowKind::Resolved, {"c6", "zz"}}};
  in.ranking.stats.direct_relations = 5;
  in.ranking.stats.inferred_relations = 2;
  in.ranking.stats.unresolved_pairs = 3;
  in.ranking.stats.conflicts = 1;

  auto& ev = in.pair_evidence;
  // The empty name stands for the owner and is written as "Ann"; the flag marks a model. The 4 and
  // 1 add up to the 5 direct comparisons and match the counts by person and by model below, so
  // change them together.
  ev.judges = {{"", 4, false}, {"helper", 1, true}};
  ev.direct_comparisons = 5;
  ev.inferred_relations = 2;
  ev.judged_by_person = 4;
  ev.judged_by_model = 1;
  ev.blind_comparisons = 1;
  ev.model_pulls = {{"helper", "Air", "Duo", "evidence for 2 candidates and 1 file"}};
  ev.sides_recorded = 20;
  ev.decided = 20;
  // 6 of 20 is 30%, low enough for the warning about an uneven split, while 7 is not.
  ev.left_wins = 6;
  ev.inferred_pairs = {{"1. Basic", "Air"}};
  ev.limited_views = {{"Air", "Duo", "Duo", 0.4}};
  // Times in milliseconds on either side of each change in wording: 999 reads "briefly", 1000
  // "about 1s", 59999 is cut down to "about 59s" and 60000 reads "about 1m". An open without a
  // time is listed by name alone.
  ev.outside_opens = {{999, "Air"}, {1000, "Air"}, {59999, "Duo"}, {60000, "Duo"}, {std::nullopt, "Edge"}};
  ev.judges_words = {{"Air", "Duo", "", "Air is lighter & quieter"}};
  return in;
}

}  // namespace kestrabel::exporting::testing
