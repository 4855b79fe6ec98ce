/*
 * Remembers file hashes by path, each beside the file facts it was computed under, so that an
 * unchanged file need not be read again. Callers take the facts before hashing and hand those same
 * facts to keep.
 */
#include "kestrabel/core/hosting/content_hashes.hpp"

#include <sys/stat.h>

namespace kestrabel::core::hosting {

std::optional<ContentHashes::Facts> ContentHashes::facts_of(const std::string& path) {
  struct stat examined {};
  // stat follows symbolic links, so a link to a regular file counts, while a directory or missing
  // path gives nothing.
  if (::stat(path.c_str(), &examined) != 0 || !S_ISREG(examined.st_mode)) return std::nullopt;
  return Facts{static_cast<std::uint64_t>(examined.st_size), examined.st_dev, examined.st_ino,
               static_cast<std::int64_t>(examined.st_mtim.tv_sec), static_cast<std::int64_t>(examined.st_mtim.tv_nsec)};
}

std::optional<std::string> ContentHashes::known(const std::string& path, const Facts& now) const {
  std::lock_guard hold(mutex_);
  auto found = kept_.find(path);
  // An outdated entry stays until keep replaces it.
  if (found == kept_.end() || !(found->second.facts == now)) return std::nullopt;
  return found->second.hash;
}

void ContentHashes::keep(const std::string& path, const Facts& facts, std::string hash) {
  std::lock_guard hold(mutex_);
  // A full table starts again: hashing once more costs a read, never a
  // wrong answer.
  if (kept_.size() >= kMostKept && !kept_.contains(path)) kept_.clear();
  kept_.insert_or_assign(path, Kept{facts, std::move(hash)});
}

}  // namespace kestrabel::core::hosting
