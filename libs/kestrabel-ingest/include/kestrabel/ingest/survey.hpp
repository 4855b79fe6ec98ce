#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/records/manifest.hpp"

namespace kestrabel::ingest {

// An installation's identity, one listed file and one machine's listing of
// one folder (entries sorted by path_less): the records' own types.
using Instance = records::Instance;
using Entry = records::Entry;
using Manifest = records::Manifest;

// Lists a folder cheaply (paths, sizes, kinds; no content read). Never fails:
// what cannot be read is left out.
Manifest survey_folder(const std::filesystem::path& folder, const Instance& machine, bool recursive);

// A copy of the manifest in which every entry whose size is in `sizes` and
// whose file could be opened again inside the root carries its content hash.
// Runs min(max(picked, 1), max(hint, 1)) worker threads.
Manifest hash_entries_of_sizes(const Manifest& manifest, const std::set<std::uint64_t>& sizes,
                               std::size_t worker_hint);

// The picked entries dealt to the workers: worker t takes positions t, t + w,
// t + 2w, ... of the picked list.
std::vector<std::vector<std::size_t>> deal_hash_work(std::size_t picked, std::size_t worker_hint);

}  // namespace kestrabel::ingest
