#pragma once

// Fetching and opening received material: a file is taken from the first
// source that works (a file already saved for its key, bytes held in
// memory, a file this machine holds with the same content, the host piece by
// piece), checked against the host's hashes, marked as come from another
// computer and opened in the application registered for its kind, unless
// its kind can run programs.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/reply.hpp"

namespace kestrabel::core::joining {

class GatheredLink;

inline constexpr std::string_view kRunsProgramsSentence =
    "Kestrabel does not open files that can run programs, such as installers, scripts and applications. If you "
    "trust it, ask the host to send it to you another way.";
inline constexpr std::string_view kNotInSession = "That file is not part of this joined session.";
inline constexpr std::string_view kNoLongerHeld = "That pair is no longer in your hands.";
inline constexpr std::string_view kDescribedDifferently =
    "The host described that file differently from the pair it sent. It was not saved.";
inline constexpr std::string_view kArrivedIncomplete = "The file arrived incomplete. Press Open again to fetch the rest.";

// The zone mark written beside every opened file: 26 bytes.
inline constexpr std::string_view kZoneMark = "[ZoneTransfer]\r\nZoneId=3\r\n";
inline constexpr std::string_view kZoneStream = ":Zone.Identifier";

// Alternate data streams of files. The zone mark goes to the file's text
// followed by ":Zone.Identifier".
class FileStreams {
 public:
  virtual ~FileStreams() = default;
  virtual Result<void> write_stream(const std::string& stream_path, std::string_view bytes) = 0;
};

// This platform's file systems keep no alternate streams, and a colon is an
// ordinary character of a file name: nothing is written, so no sibling file
// named "…:Zone.Identifier" ever appears.
class PlatformStreams final : public FileStreams {
 public:
  Result<void> write_stream(const std::string& stream_path, std::string_view bytes) override;
};

// Keeps every stream write, in order.
class RecordingStreams final : public FileStreams {
 public:
  struct Written {
    std::string stream_path;
    std::string bytes;
  };
  Result<void> write_stream(const std::string& stream_path, std::string_view bytes) override;
  std::vector<Written> written() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Written> written_;
};

// A canonical path without its verbatim prefix "\\?\" when the rest is a
// drive path ("C:\…") that the ordinary form expresses exactly (every
// component an ordinary file name); otherwise unchanged.
std::string ordinary_form(std::string_view canonical);

// The received file for `key` written or found at its path, checked and
// opened (see the header's first lines); one of the window's sentences on
// failure.
Result<void> open_joined_material(AppStates& states, JoinedState& state, GatheredLink* gathered, FileStreams& streams,
                                  const std::string& key, const std::string& called);

// The file a holding describes, fetched from the host under `lease` piece by
// piece into path + ".part" (continuing from the pieces recorded for its
// hash), checked and moved to `path`. Progress is recorded only while the
// session generation is still `generation`.
Result<void> fetch_material(AppStates& states, JoinedState& state, const JoinedSession& session,
                            const std::string& lease, const network::Holding& holding,
                            const std::filesystem::path& path, std::uint64_t generation);

// Copies a file held here to path + ".local" and moves it to `path` when its
// content still has the hash `key`; true when `path` now holds it.
bool copy_held_file(const std::filesystem::path& source, std::string_view key, const std::filesystem::path& path);

// Moves the assembled partial file to `path` when its whole content matched
// the host's hash; deletes it otherwise.
Result<void> move_checked_material(const std::filesystem::path& partial, bool whole_matches,
                                   const std::filesystem::path& path);

// Checks the assembled partial file against `hash` and moves it to `path`;
// a file that cannot be read or has another hash is deleted.
Result<void> write_material_task(const std::filesystem::path& partial, std::string_view hash,
                                 const std::filesystem::path& path);

}  // namespace kestrabel::core::joining
