/*
 * Checks whether a newer version is on offer and keeps the outcome for views to read. A check
 * fetches a reply, validates it into a version record or a kind of trouble, and stores that in
 * Updates, where preference, version and trouble each have their own mutex. update_view then
 * combines this state with the running version into what is written as JSON. A download link must
 * lie under the update address's own site, which is tested when the reply is read and again before
 * the link is opened.
 */
#include "kestrabel/shell/updates.hpp"

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/shell/text.hpp"

#ifndef KESTRABEL_UPDATE_URL
#define KESTRABEL_UPDATE_URL "https://updates.kestrabel.invalid/kestrabel/update"
#endif
#ifndef KESTRABEL_UPDATE_PLATFORM
#define KESTRABEL_UPDATE_PLATFORM "linux"
#endif

namespace kestrabel::shell {

namespace {

constexpr std::size_t kVersionMaxBytes = 32;
constexpr std::size_t kLinkMaxBytes = 300;
constexpr std::size_t kNotesMaxChars = 200;

struct Wanted {
  bool check = true;
};

const json::RecordForm<Wanted>& wanted_form() {
  static const auto form = json::RecordForm<Wanted>::record("Wanted", {json::field<&Wanted::check>("check")});
  return form;
}

// The last member of that name, as a map built from the text keeps it.
const json::Value* last_member(const json::Value& object, std::string_view name) {
  const json::Value* found = nullptr;
  for (const json::Member& m : object.as_object()) {
    if (m.name == name) found = &m.value;
  }
  return found;
}

// Covers the C0 range, DEL and the C1 range, so tabs and line breaks count as well.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string_view update_address() { return KESTRABEL_UPDATE_URL; }
std::string_view download_platform() { return KESTRABEL_UPDATE_PLATFORM; }

// Keeps the scheme and host and ends them with a slash. The slash matters to callers that compare
// with starts_with: without it, a host that merely begins with the same letters would match. An
// address that is not https, or has no host, gives an empty string.
std::string update_site_prefix(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  if (!address.starts_with(scheme)) return {};
  const std::string_view rest = address.substr(scheme.size());
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view host = rest.substr(0, end);
  if (host.empty()) return {};
  return std::string(scheme) + std::string(host) + "/";
}

Updates::Updates(std::optional<std::filesystem::path> file, UpdateFetcher& fetcher, bool preference,
                 std::string address, std::string platform)
    : file_(std::move(file)),
      fetcher_(fetcher),
      address_(std::move(address)),
      platform_(std::move(platform)),
      preference_(preference) {}

bool Updates::preference() const {
  std::lock_guard lock(preference_mutex_);
  return preference_;
}
void Updates::set_preference(bool on) {
  std::lock_guard lock(preference_mutex_);
  preference_ = on;
}
// Returns a copy, so the caller holds no lock while using it. Version and trouble are locked
// separately, so two reads in a row may straddle a running check.
std::optional<VersionRecord> Updates::version() const {
  std::lock_guard lock(version_mutex_);
  return version_;
}
void Updates::set_version(std::optional<VersionRecord> record) {
  std::lock_guard lock(version_mutex_);
  version_ = std::move(record);
}
std::optional<Trouble> Updates::trouble() const {
  std::lock_guard lock(trouble_mutex_);
  return trouble_;
}
void Updates::set_trouble(std::optional<Trouble> trouble) {
  std::lock_guard lock(trouble_mutex_);
  trouble_ = trouble;
}

std::string update_preference_text(bool check) {
  return std::string("{\n  \"check\": ") + (check ? "true" : "false") + "\n}";
}

// Gives nullopt for unreadable text and leaves the choice of a default to the caller.
std::optional<bool> read_update_preference(std::string_view text) {
  auto read = json::read_body_with(text, [](json::Source& s) { return json::read_record(s, wanted_form()); });
  if (!read) return std::nullopt;
  return read->check;
}

std::unique_ptr<Updates> load_update_preference(Files& files, const std::optional<std::filesystem::path>& folder,
                                                UpdateFetcher& fetcher) {
  std::optional<std::filesystem::path> file;
  bool check = true;
  // Without a folder the file stays unset, so later changes of the preference are not written. An
  // unreadable or malformed file leaves the check switched on.
  if (folder) {
    file = *folder / "updates.json";
    auto text = files.read_file(*file);
    if (text) check = read_update_preference(*text).value_or(true);
  }
  return std::make_unique<Updates>(std::move(file), fetcher, check);
}

// Takes one to three dot-separated numbers and fills the missing ones with zero, so "1.2" becomes
// (1, 2, 0). Empty parts, as in "1..2" or "1.", and a fourth part are refused.
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> parse_version(std::string_view text) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.size() - start : dot - start);
    // The count test comes before the write to parts, which has three slots. Six digits at most
    // keep a part at or below 999999, so the sum cannot overflow 32 bits.
    if (count == 3 || part.empty() || part.size() > 6) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    parts[count++] = n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return std::make_tuple(parts[0], parts[1], parts[2]);
}

// Cuts the trimmed text to 200 characters, then turns control characters into spaces so that the
// notes stay on one line. The second trim is needed because the cut or a replaced control
// character can leave a space at an end. Notes with nothing left become nullopt.
std::optional<std::string> one_line_notes(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  std::string line;
  for (char32_t c : decode_utf8(take_chars(trimmed, kNotesMaxChars))) append_utf8(line, is_control(c) ? U' ' : c);
  std::string result = trim_white_space(line);
  if (result.empty()) return std::nullopt;
  return result;
}

Result<VersionRecord, Trouble> read_update_reply(const Fetched& fetched, std::string_view site_prefix,
                                                 std::string_view platform) {
  // No reply at all counts as unreachable; a reply with the wrong status or shape counts as not
  // being an update file.
  if (!fetched) return fail(Trouble::unreachable);
  if (fetched->status < 200 || fetched->status > 299) return fail(Trouble::not_update_file);
  auto parsed = json::parse(fetched->body);
  if (!parsed || !parsed->is_object() || parsed->as_object().empty()) return fail(Trouble::not_update_file);
  const json::Value& file = *parsed;
  const json::Value* version = last_member(file, "version");
  // The byte limit applies to the raw string, before trimming, so surrounding spaces count towards
  // it.
  if (version == nullptr || !version->is_string() || version->as_string().size() > kVersionMaxBytes) {
    return fail(Trouble::not_update_file);
  }
  VersionRecord record;
  record.version = trim_white_space(version->as_string());
  if (record.version.empty()) return fail(Trouble::not_update_file);
  if (const json::Value* downloads = last_member(file, "downloads"); downloads && downloads->is_object()) {
    if (const json::Value* link = last_member(*downloads, platform); link && link->is_string()) {
      std::string trimmed = trim_white_space(link->as_string());
      // A link that is too long or lies outside the site is dropped without failing the reply. The
      // version is still recorded, and the view then reports that there is no page to open.
      if (trimmed.size() <= kLinkMaxBytes && !site_prefix.empty() && trimmed.starts_with(site_prefix)) {
        record.link = std::move(trimmed);
      }
    }
  }
  if (const json::Value* notes = last_member(file, "notes"); notes && notes->is_string()) {
    record.notes = one_line_notes(notes->as_string());
  }
  return record;
}

// With the preference off, it returns before any request and changes nothing. A failed check sets
// the trouble but keeps the version found earlier; a successful one replaces the version and
// clears the trouble.
void check_for_update(Updates& updates) {
  if (!updates.preference()) return;
  const Fetched fetched = updates.fetcher().get(updates.address());
  auto read = read_update_reply(fetched, update_site_prefix(updates.address()), updates.platform());
  if (!read) {
    updates.set_trouble(read.error());
    return;
  }
  updates.set_version(std::move(read).value());
  updates.set_trouble(std::nullopt);
}

namespace {

// The record counts only when both versions parse and the stored one is newer.
bool is_newer(const VersionRecord& record) {
  const auto offered = parse_version(record.version);
  const auto running = parse_version(kRunningVersion);
  // Tuples compare number by number, so 1.0.10 is newer than 1.0.9, which a text comparison would
  // get wrong. Equal versions are not newer.
  return offered && running && *offered > *running;
}

}  // namespace

// Version, notes and can_open are filled in only for a newer version. Trouble is set
// independently, so a view can show an earlier offer together with a failure of the latest check.
Update update_view(const Updates& updates) {
  const std::optional<VersionRecord> version = updates.version();
  const std::optional<Trouble> trouble = updates.trouble();
  Update view;
  view.checking = updates.preference();
  view.running = std::string(kRunningVersion);
  if (version && is_newer(*version)) {
    view.available = version->version;
    view.notes = version->notes;
    view.can_open = version->link.has_value();
  }
  if (trouble) {
    view.trouble = std::string(*trouble == Trouble::unreachable ? kUnreachableSentence : kNotUpdateFileSentence);
  }
  return view;
}

void write_update_view(json::Writer& w, const Update& view) {
  w.begin_object();
  w.member("checking", view.checking);
  w.member("running", view.running);
  w.member("available", view.available);
  w.member("notes", view.notes);
  w.member("can_open", view.can_open);
  w.member("trouble", view.trouble);
  w.end_object();
}

std::string update_view_json(const Update& view) {
  json::Writer w;
  write_update_view(w, view);
  return w.take();
}

Update fallback_update_view() {
  Update view;
  view.running = std::string(kRunningVersion);
  view.trouble = std::string(kNotStartedSentence);
  return view;
}

Update run_update_recheck(Updates& updates) {
  check_for_update(updates);
  return update_view(updates);
}

Update run_update_preference(Updates& updates, Files& files, bool on) {
  updates.set_preference(on);
  // The result of the write is ignored, so after a failed write the new choice still holds in
  // memory for this run.
  if (updates.file()) (void)files.write_file(*updates.file(), update_preference_text(updates.preference()));
  if (on) {
    check_for_update(updates);
  } else {
    // Clearing both removes an earlier offer or failure from the view once checking is switched
    // off.
    updates.set_version(std::nullopt);
    updates.set_trouble(std::nullopt);
  }
  return update_view(updates);
}

void run_startup_update_check(Updates& updates, const std::function<void(const Update&)>& emit) {
  check_for_update(updates);
  // Emits a view even when the preference is off and no request was made, on the thread that
  // called this function.
  emit(update_view(updates));
}

Result<void> open_download_page(const Updates& updates, Launcher& launcher) {
  const std::optional<VersionRecord> version = updates.version();
  if (!version || !is_newer(*version) || !version->link) return fail(std::string(kNoDownloadPage));
  const std::string prefix = update_site_prefix(updates.address());
  // The empty prefix is refused first because every string starts with an empty one.
  if (prefix.empty() || !version->link->starts_with(prefix)) return fail(std::string(kForeignDownloadLink));
  auto opened = launcher.open_uri(*version->link);
  if (!opened) return fail(std::string(kDownloadPageFailed) + opened.error());
  return {};
}

}  // namespace kestrabel::shell
