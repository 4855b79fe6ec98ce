// Fuzz target: the first byte picks one of the records the store reads from
// its JSON columns; the rest is read as that column's text, as the store
// reads it. Must never crash; a record that reads is written, and its text
// reads back to the same text (unless a null in it stands for a float that
// is not finite).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/records/annotation.hpp"
#include "kestrabel/records/answers.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/records/goal.hpp"
#include "kestrabel/records/provenance.hpp"
#include "kestrabel/records/region.hpp"
#include "kestrabel/records/requirement.hpp"
#include "kestrabel/store/provenance.hpp"

using namespace kestrabel;

namespace {

template <class T>
void column(std::string_view text) {
  auto read = json::read_body<T>(text);
  if (!read) {
    if (read.error().message().empty()) std::abort();
    return;
  }
  const std::string written = json::to_json(*read);
  auto again = json::read_body<T>(written);
  if (!again) {
    if (written.find("null") == std::string::npos) std::abort();
    return;
  }
  if (json::to_json(*again) != written) std::abort();
}

using Reader = void (*)(std::string_view);

// Column by column: attribute_values.value_json / override_json,
// provenance_json (attributes and blocks), candidates.focal_json,
// annotations.subject_json / locus_json, decisions.goal / requirements /
// pairings / cross-check lists, preference_events.outcome_json / judged_by,
// judgement_provenance.payload.
constexpr Reader kColumns[] = {
    column<records::AttrValue>,          column<records::Provenance>,
    column<records::FocalRegion>,        column<records::AnnotationSubject>,
    column<records::AnnotationLocus>,    column<records::RankingGoal>,
    column<std::vector<records::Requirement>>, column<std::vector<records::Pairing>>,
    column<std::vector<std::string>>,    column<records::Outcome>,
    column<records::Attribution>,        column<store::JudgementProvenance>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Reader reader = kColumns[data[0] % std::size(kColumns)];
  reader(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
