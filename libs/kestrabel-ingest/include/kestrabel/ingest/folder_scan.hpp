#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"

namespace kestrabel::ingest {

inline constexpr const char* CHANGED_WHILE_READING =
    "changed while the folder was being read, so it has not been opened. Reading the folder "
    "again picks it up as it is now.";
inline constexpr const char* NO_LONGER_INSIDE =
    "is no longer inside the folder being read (a folder above it now leads somewhere else), so "
    "it has not been opened. Reading the folder again picks it up as it is now.";
inline constexpr const char* LINK_OUTSIDE =
    "is a link to a file outside this folder, so it has not been followed. Copy the file into "
    "the folder to include it.";

// Why a file or folder was passed over: one of the sentences above,
// NOT_ORDINARY_FILE, or the text of the platform error that stopped it.
using SkipReason = std::string;

struct ScanOptions {
  std::uint64_t read_limit = 2147483648;  // no hash, picture size or audio facts above this
  bool recursive = true;
  bool checksums = false;
  // Text files shorter than one fingerprint read keep the bytes that read
  // took, up to this many bytes across the scan, so that they need not be
  // read again.
  std::uint64_t kept_text = 0;
};

// What an audio reader found; filled only where an audio reader is present.
struct MediaFacts {
  std::optional<double> duration;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<double> bpm;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> key;
};

struct ScanRecord {
  std::filesystem::path path;
  std::filesystem::path relative_path;
  std::string title;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // ms since 1970; absent before 1970
  MediaKind kind = MediaKind::Other;
  std::string fingerprint;
  std::optional<std::string> checksum;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<MediaFacts> media;
  std::optional<std::string> text;  // the whole file as read, when kept
};

struct Skipped {
  std::filesystem::path path;
  SkipReason reason;
};

struct ScanOutcome {
  std::vector<ScanRecord> records;  // sorted by path_less
  std::vector<Skipped> skipped;     // sorted by path, then reason
  std::uint64_t hidden = 0;
};

struct ScanError {
  std::filesystem::path path;  // the path the caller passed
  std::string text() const { return path.string() + " is not a folder"; }
};

Result<ScanOutcome, ScanError> scan_folder(const std::filesystem::path& path,
                                           const ScanOptions& options);

// Opens a listed file again and checks it still is what the listing found:
// a plain file (or a link to one inside the root) that lies inside the root.
Result<OpenFile, SkipReason> open_scanned_file(const std::filesystem::path& path,
                                               const FileFacts& given,
                                               const std::optional<std::filesystem::path>& root);

// The link's canonical target when it lies inside the root, else a reason.
Result<std::filesystem::path, SkipReason> link_leaves_folder(
    const std::filesystem::path& link, const std::optional<std::filesystem::path>& root);

Result<ScanRecord, std::string> scan_record_of_file(const std::filesystem::path& path,
                                                    const std::filesystem::path& folder,
                                                    OpenFile file, std::uint64_t read_limit,
                                                    bool checksums);

// Path order: component by component, each by its bytes; the shorter first
// when one is a leading run of the other. "." and empty components ignored.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// A readable title from a file name ("my_song-final.mp3" gives "My song final").
std::string title_from_name(const std::filesystem::path& path);

// True for names the scans leave out: ".anything", "Thumbs.db", "desktop.ini".
bool is_hidden_name(std::string_view name);

}  // namespace kestrabel::ingest
