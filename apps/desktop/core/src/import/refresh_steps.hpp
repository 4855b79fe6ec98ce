#pragma once

// The steps of refreshing one candidate that folder import shares between
// its layouts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/import/folder_import.hpp"

namespace kestrabel::core::importing {

// The first holder of the first held block of the document in the decision;
// none when nothing holds one or the store cannot tell.
std::optional<std::string> first_holder_of(store::Connection& store, std::string_view decision,
                                           std::string_view document);

// Content, readings (holders kept, unchanged ones left out) and facts of an
// existing candidate; media and roles are the caller's.
Result<records::Refreshed> refresh_candidate(store::Connection& store, std::string_view decision,
                                             const std::string& candidate,
                                             const std::vector<CandidateDocument>& documents,
                                             const std::optional<std::string>& planned_content,
                                             const std::vector<Fact>& attributes,
                                             const std::optional<std::filesystem::path>& pictures);

bool has_changes(const records::Refreshed& refreshed);

}  // namespace kestrabel::core::importing
