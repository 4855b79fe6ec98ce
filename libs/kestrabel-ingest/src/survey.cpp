/*
 * Lists the files under a folder into a manifest sorted by path, and later adds SHA-256 hashes to
 * the entries whose size is in a given set. The listing opens no file contents and leaves the
 * hashes unset. Hashing is a separate step on a finished manifest: the matching entries are dealt
 * out to threads, each of which collects its own results, and these are merged into a copy once
 * the threads have ended. Entries that cannot be read are skipped rather than reported.
 */
#include "kestrabel/ingest/survey.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/files/hashes.hpp"
#include "kestrabel/ingest/folder_scan.hpp"

namespace kestrabel::ingest {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// One worker's loop: each entry re-opened with the checks of the scan.
std::vector<std::pair<std::size_t, std::string>> hash_worker(const Manifest& manifest,
                                                             const std::vector<std::size_t>& picked,
                                                             const std::vector<std::size_t>& mine) {
  // Positions lead into `picked`, which leads into the manifest's entries. A file that fails a
  // step adds no result, so its entry stays as it was.
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t position : mine) {
    std::size_t index = picked[position];
    auto root = canonical_path(manifest.root);
    if (!root) continue;
    const std::filesystem::path path = manifest.entries[index].path;
    auto listed = path_facts_nofollow(path);
    if (!listed) continue;
    auto file = open_scanned_file(path, *listed, *root);
    if (!file) continue;
    auto hash = file_sha256(*file);
    if (!hash) continue;
    out.emplace_back(index, std::move(*hash));
  }
  return out;
}

}  // namespace

Manifest survey_folder(const std::filesystem::path& folder, const Instance& machine, bool recursive) {
  Manifest manifest{machine, folder.string(), {}};
  std::optional<std::filesystem::path> root;
  if (auto resolved = canonical_path(folder)) root = std::move(*resolved);
  // Folders wait on an explicit stack, so deep nesting does not use up the call stack. The order
  // of visits does not matter, as the entries are sorted at the end.
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    std::filesystem::path current = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, DirCloser> listing(::opendir(current.c_str()));
    if (!listing) continue;
    for (;;) {
      dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) break;  // the end, or a failure: the rest is left out
      std::string_view name = entry->d_name;
      if (name == "." || name == ".." || is_hidden_name(name)) continue;
      std::filesystem::path child = current / std::string(name);
      // The listing's own facts (POSIX listings carry no size: asked without following).
      auto listed = path_facts_nofollow(child);
      if (!listed) continue;
      if (listed->kind == PathKind::FOLDER) {
        if (recursive) stack.push_back(child);
        continue;
      }
      std::uint64_t size = listed->size;
      if (listed->kind == PathKind::LINK) {
        // A link is listed only when it leads to a plain file, and with the target's size. Linked
        // folders are not entered, so a link cannot send the walk in circles.
        auto target = path_facts(child);
        if (!target || target->kind != PathKind::PLAIN_FILE) continue;
        if (!link_leaves_folder(child, root)) continue;
        size = target->size;
      }
      manifest.entries.push_back(Entry{child.string(), size, media_kind_for_path(child), std::nullopt});
    }
  }
  std::sort(manifest.entries.begin(), manifest.entries.end(),
            [](const Entry& a, const Entry& b) { return path_less(a.path, b.path); });
  return manifest;
}

std::vector<std::vector<std::size_t>> deal_hash_work(std::size_t picked, std::size_t worker_hint) {
  // At least one worker and never more than there are items, unless there are none. Five items
  // with a hint of 2 are dealt as 0, 2, 4 and 1, 3.
  std::size_t workers = std::min(std::max<std::size_t>(picked, 1), std::max<std::size_t>(worker_hint, 1));
  std::vector<std::vector<std::size_t>> dealt(workers);
  for (std::size_t position = 0; position < picked; ++position) {
    dealt[position % workers].push_back(position);
  }
  return dealt;
}

Manifest hash_entries_of_sizes(const Manifest& manifest, const std::set<std::uint64_t>& sizes,
                               std::size_t worker_hint) {
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    if (sizes.count(manifest.entries[i].size) != 0) picked.push_back(i);
  }
  auto dealt = deal_hash_work(picked.size(), worker_hint);
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed.
  std::vector<std::vector<std::pair<std::size_t, std::string>>> results(dealt.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(dealt.size());
    for (std::size_t t = 0; t < dealt.size(); ++t) {
      // `t` is copied because the loop changes it; the rest is shared by reference and outlives
      // the threads, which join at the end of this block.
      workers.emplace_back([&, t] { results[t] = hash_worker(manifest, picked, dealt[t]); });
    }
  }  // every worker joined here
  // The input manifest is left unchanged, and entries without a new hash keep what they had.
  Manifest out = manifest;
  for (const auto& kept : results) {
    for (const auto& [index, hash] : kept) out.entries[index].hash = hash;
  }
  return out;
}

}  // namespace kestrabel::ingest
