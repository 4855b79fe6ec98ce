#pragma once

// The update check: the `Updates` state, updates.json, one check against the
// update file, the `Update` view and the update commands' bodies. The check
// never downloads anything; it compares the offered version with ours.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/shell/fetcher.hpp"
#include "kestrabel/shell/files.hpp"
#include "kestrabel/shell/launcher.hpp"

namespace kestrabel::shell {

inline constexpr std::string_view kRunningVersion = "1.0.3";

// The build settings: the update file's address, and the member of
// "downloads" that names this platform's download page.
std::string_view update_address();
std::string_view download_platform();

// "https://host/" of an https address; empty when it has no such form.
std::string update_site_prefix(std::string_view address);

enum class Trouble { unreachable, not_update_file };

struct VersionRecord {
  std::string version;
  std::optional<std::string> link;
  std::optional<std::string> notes;
  bool operator==(const VersionRecord&) const = default;
};

// The view the window reads; keys written in this order.
struct Update {
  bool checking = false;
  std::string running;
  std::optional<std::string> available;
  std::optional<std::string> notes;
  bool can_open = false;
  std::optional<std::string> trouble;
  bool operator==(const Update&) const = default;
};

inline constexpr std::string_view kUnreachableSentence = "The update server could not be reached.";
inline constexpr std::string_view kNotUpdateFileSentence = "What answered was not the update file.";
inline constexpr std::string_view kNotStartedSentence = "The update check could not be started.";
inline constexpr std::string_view kNoDownloadPage = "There is no download page to open.";
inline constexpr std::string_view kForeignDownloadLink = "That download link is not one Kestrabel will open.";
inline constexpr std::string_view kDownloadPageFailed = "The download page could not be opened in your browser: ";

// The application state. Each record has its own lock, held only to copy or
// replace it and never nested with another.
class Updates {
 public:
  Updates(std::optional<std::filesystem::path> file, UpdateFetcher& fetcher, bool preference,
          std::string address = std::string(update_address()),
          std::string platform = std::string(download_platform()));

  const std::optional<std::filesystem::path>& file() const { return file_; }
  UpdateFetcher& fetcher() const { return fetcher_; }
  const std::string& address() const { return address_; }
  const std::string& platform() const { return platform_; }

  bool preference() const;
  void set_preference(bool on);
  std::optional<VersionRecord> version() const;
  void set_version(std::optional<VersionRecord> record);
  std::optional<Trouble> trouble() const;
  void set_trouble(std::optional<Trouble> trouble);

 private:
  std::optional<std::filesystem::path> file_;
  UpdateFetcher& fetcher_;
  std::string address_;
  std::string platform_;
  mutable std::mutex preference_mutex_;  // "the preference"
  bool preference_;
  mutable std::mutex version_mutex_;  // "the version"
  std::optional<VersionRecord> version_;
  mutable std::mutex trouble_mutex_;  // "the trouble"
  std::optional<Trouble> trouble_;
};

// updates.json: three lines, two-space indentation, no final line break.
std::string update_preference_text(bool check);
// {"check": bool} (others ignored, a repeated member refused) or [bool];
// nothing when the text is anything else.
std::optional<bool> read_update_preference(std::string_view text);

// The state with the preference from folder/updates.json (on for every
// failure) and empty records.
std::unique_ptr<Updates> load_update_preference(Files& files, const std::optional<std::filesystem::path>& folder,
                                                UpdateFetcher& fetcher);

// (major, minor, patch) of 1 to 3 dot-separated parts of 1 to 6 ASCII
// digits; missing parts are 0.
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> parse_version(std::string_view text);

// Trimmed, the first 200 characters with control characters as spaces,
// trimmed again; nothing when empty.
std::optional<std::string> one_line_notes(std::string_view text);

// What a reply says: the version record, or the trouble.
Result<VersionRecord, Trouble> read_update_reply(const Fetched& fetched, std::string_view site_prefix,
                                                 std::string_view platform);

// One check (nothing when the preference is off).
void check_for_update(Updates& updates);
Update update_view(const Updates& updates);
void write_update_view(json::Writer& w, const Update& view);
std::string update_view_json(const Update& view);
// The answer of a task that ended without a view.
Update fallback_update_view();

Update run_update_recheck(Updates& updates);
Update run_update_preference(Updates& updates, Files& files, bool on);
// The start-up check: one check, then `emit` with the view, whatever the
// preference.
void run_startup_update_check(Updates& updates, const std::function<void(const Update&)>& emit);

// Opens the stored download page.
Result<void> open_download_page(const Updates& updates, Launcher& launcher);

}  // namespace kestrabel::shell
