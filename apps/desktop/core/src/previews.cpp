/*
 * Recognises camera raw files by extension, and points raw images at the JPEG previews that
 * already exist under the local data folder. The files' contents are not read.
 */
#include "kestrabel/core/previews.hpp"

#include <array>
#include <cctype>
#include <string>
#include <system_error>

namespace kestrabel::core {

namespace {
constexpr std::array<std::string_view, 19> kCameraRawExtensions = {
    "nef", "nrw", "arw", "sr2", "srf", "cr2", "cr3", "crw", "dng", "raf",
    "orf", "pef", "rw2", "srw", "erf", "mrw", "3fr", "iiq", "x3f",
};
}  // namespace

bool is_camera_raw(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  std::string extension = p.extension().string();  // ".nef"; empty for ".nef" alone
  // Covers a path without an extension and one ending in a bare dot, whose extension is just ".".
  if (extension.size() < 2) return false;
  std::string lower;
  for (std::size_t i = 1; i < extension.size(); ++i) {
    // The cast is needed because tolower is undefined for negative char values. "B.NEF" is
    // compared as "nef".
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(extension[i]))));
  }
  for (auto raw : kCameraRawExtensions) {
    if (lower == raw) return true;
  }
  return false;
}

void attach_previews(std::vector<store::Candidate>& candidates,
                     const std::optional<std::filesystem::path>& local_data_folder) {
  if (!local_data_folder) return;
  const std::filesystem::path folder = *local_data_folder / "previews";
  for (auto& candidate : candidates) {
    for (auto& item : candidate.media) {
      if (item.kind != records::MediaKind::Image || !item.checksum || !is_camera_raw(item.path)) continue;
      std::filesystem::path preview = folder / (*item.checksum + ".jpg");
      std::error_code error;
      // A failed check counts as no preview, and item.preview is left as it was.
      if (std::filesystem::exists(preview, error) && !error) item.preview = preview.string();
    }
  }
}

}  // namespace kestrabel::core
