#pragma once

// The report model: everything a report needs about one decision, the
// division of its candidates into placed, unplaced and archived members, and
// compose_report, which turns it into one document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/export/pair_evidence.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/store/candidates.hpp"

namespace kestrabel::exporting {

class PictureCodec;

enum class ReportFormat : std::uint8_t { markdown = 0, csv = 1, pdf = 2 };

// "md", "csv" or "pdf".
const char* report_extension(ReportFormat format);

struct ReportInput {
  kernel::Ranking ranking;
  std::string title;
  std::vector<store::Candidate> candidates;  // store order, previews attached
  std::string owner_name;
  PairEvidence pair_evidence;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pictures;  // prepared stills
  std::vector<std::pair<std::string, std::vector<float>>> waveforms;       // audio peaks
  std::optional<std::string> generated;
  ReportFormat format = ReportFormat::markdown;
  // Reads and codes the HTML report's pictures; none shows every picture
  // as unreadable.
  PictureCodec* codec = nullptr;
};

struct ComposedReport {
  std::string text;
  bool html = false;  // the HTML report, for printing
};

// The candidates in play are ranked (placed) or never compared (unplaced);
// archived ones are set aside, never ranked, and listed apart.
struct ReportMembers {
  std::vector<std::pair<const kernel::RankRow*, const store::Candidate*>> placed;
  std::vector<const store::Candidate*> unplaced;
  std::vector<const store::Candidate*> archived;
  // Placed candidates in placed order, then the unplaced ones, then the
  // archived ones.
  std::vector<const store::Candidate*> in_report_order() const;
};

// How many of the input's candidates are in play (not archived).
std::size_t candidates_in_play(const ReportInput& input);

// Dispatches on the format; never fails.
ComposedReport compose_report(const ReportInput& input);

ReportMembers collect_report_members(const ReportInput& input);

// Every attribute key, once, in order of first occurrence.
std::vector<std::string> fact_columns(const std::vector<const store::Candidate*>& candidates);

// No override, unreviewed, and extracted or inferred by a model.
bool is_unverified(const records::AttributeValue& value);

// The decision CSV table.
std::string decision_csv(const ReportInput& input);

// The Markdown report.
std::string markdown_report(const ReportInput& input);

}  // namespace kestrabel::exporting
