// Fuzz target: any bytes as the body of the update file's answer (status
// 200), read as the update check reads it, and as the text of updates.json.
// Must never crash; a version record has a trimmed version of at most 32
// bytes, a download link only on the update site, notes of at most 200
// characters on one line; its view is JSON that reads back.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/shell/text.hpp"
#include "kestrabel/shell/updates.hpp"

using namespace kestrabel::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  (void)read_update_preference(body);
  const std::string prefix = update_site_prefix("https://updates.example.org/kestrabel/update");
  if (prefix != "https://updates.example.org/") std::abort();
  const auto read = read_update_reply(Fetched(FetchReply{200, body}), prefix, "linux");
  if (!read) return 0;
  const VersionRecord& record = read.value();
  if (record.version.empty() || record.version.size() > 32 || trim_white_space(record.version) != record.version) {
    std::abort();
  }
  if (record.link && !record.link->starts_with(prefix)) std::abort();
  if (record.notes) {
    if (!kestrabel::is_valid_utf8(*record.notes)) std::abort();
    const std::vector<char32_t> notes = decode_utf8(*record.notes);
    if (notes.empty() || notes.size() > 200) std::abort();
    for (const char32_t c : notes) {
      if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) std::abort();
    }
  }
  (void)parse_version(record.version);
  Update view;
  view.running = std::string(kRunningVersion);
  view.available = record.version;
  view.notes = record.notes;
  view.can_open = record.link.has_value();
  if (!kestrabel::json::parse(update_view_json(view))) std::abort();
  return 0;
}
