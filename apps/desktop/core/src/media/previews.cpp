/*
 * Looks up JPEG previews for camera raw images and works out which images could have one. A
 * preview's path comes from the image's checksum through one helper, so each part that needs the
 * path gets the same one. attach_previews fills in candidates already loaded, while
 * derive_previews_work loads a decision's candidates itself and passes their path and checksum
 * pairs to a blocking task. The workspace is held only for that load.
 */
#include "kestrabel/core/media/previews.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "handler_kit.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"

namespace kestrabel::core::media {

namespace fs = std::filesystem;

namespace {

// The name is built from the checksum alone, so items with equal checksums share one preview
// whatever their own paths are.
fs::path preview_path(const fs::path& local_data_folder, const std::string& checksum) {
  return local_data_folder / "previews" / (checksum + ".jpg");
}

// The bytes as UTF-8, each byte that starts no well-formed sequence made
// U+FFFD.
std::string valid_text(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::size_t length = 0;
    // UTF-8 sequences are at most four bytes, so the longest valid prefix is tried first. For "a",
    // 0xFF, "b" the prefixes of three and two bytes fail and "a" is copied; 0xFF then matches at
    // no length and becomes U+FFFD; "b" follows.
    for (std::size_t n = std::min<std::size_t>(4, rest.size()); n > 0; --n) {
      if (is_valid_utf8(rest.substr(0, n))) {
        length = n;
        break;
      }
    }
    if (length == 0) {
      append_utf8(out, U'\uFFFD');
      // One byte is dropped even when nothing matched, otherwise the loop would never end.
      length = 1;
    } else {
      out.append(rest.substr(0, length));
    }
    rest.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> present_size(const std::string& path) {
  struct stat info {};
  // A directory counts as absent, as does a path that stat cannot reach. An empty file gives 0,
  // which is still a present size.
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  return info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
}

void attach_previews(std::vector<store::Candidate>& candidates, const std::optional<fs::path>& local_data_folder) {
  if (local_data_folder) {
    for (auto& candidate : candidates) {
      for (auto& item : candidate.media) {
        if (item.kind != records::MediaKind::Image || !item.checksum || !ingest::is_camera_raw(item.path)) continue;
        const fs::path preview = preview_path(*local_data_folder, *item.checksum);
        std::error_code error;
        // An existence check that fails counts as no preview, and item.preview then keeps the
        // value it came with.
        if (fs::exists(preview, error) && !error) item.preview = valid_text(preview.string());
      }
    }
  }
  // The stored missing flag gives way to what the disk says now.
  for (auto& candidate : candidates) {
    // This pass runs without a local data folder too, and covers every item, not just raw images.
    for (auto& item : candidate.media) {
      item.size_bytes = present_size(item.path);
      item.missing = !item.size_bytes.has_value();
    }
  }
}

std::vector<std::pair<std::string, std::string>> raw_preview_sources(const std::vector<store::Candidate>& candidates) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const auto& candidate : candidates) {
    for (const auto& item : candidate.media) {
      // These are the conditions attach_previews uses, so the pairs match the items whose preview
      // it looks for. Equal checksums are not merged.
      if (item.kind == records::MediaKind::Image && item.checksum && ingest::is_camera_raw(item.path)) {
        sources.emplace_back(item.path, *item.checksum);
      }
    }
  }
  return sources;
}

std::uint64_t preview_files_task(const fs::path& local_data_folder,
                                 const std::vector<std::pair<std::string, std::string>>& sources) {
  std::error_code error;
  fs::create_directories(local_data_folder / "previews", error);
  if (error) return 0;
  for (const auto& [path, checksum] : sources) {
    // A developer would write the missing previews here and count them.
    (void)fs::exists(preview_path(local_data_folder, checksum), error);
  }
  return 0;
}

Result<std::uint64_t> derive_previews_work(AppStates& states, WorkspaceState& workspace, const std::string& decision) {
  // No local data folder is answered with a count of 0, not with an error.
  if (!states.local_data_folder) return std::uint64_t{0};
  std::vector<std::pair<std::string, std::string>> sources;
  {
    KESTRABEL_TRY(auto held, workspace.lock());
    KESTRABEL_TRY(auto candidates, kit::text_of(store::load_candidates(held.store(), decision)));
    // The pairs are copies, so they stay valid once the candidates and the hold on the workspace
    // end with this block.
    sources = raw_preview_sources(candidates);
  }
  if (sources.empty()) return std::uint64_t{0};
  const fs::path folder = *states.local_data_folder;
  return run_blocking(states, "preview_files_task", [&] { return preview_files_task(folder, sources); });
}

}  // namespace kestrabel::core::media
