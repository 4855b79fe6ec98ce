#pragma once

// Who may reach the served core: the rules of kestrabel-invoke --serve kept
// apart from the sockets so that they can be tested alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrabel::invoke {

enum class Route { asset, local_file, invoke, events, dialog, emit, wrong_host, wrong_origin, wrong_token, wrong_method };

struct Incoming {
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // path and query as sent
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token_header;  // X-Kestrabel-Token
};

// The Host must name this port on 127.0.0.1 or localhost; an Origin, when
// sent, must be this server's own; /invoke (POST), /events (GET),
// /asset/... (GET, HEAD) and the test doors /dialog/open, /dialog/save,
// /dialog/message, /dialog/confirm and /emit (POST) need the token, in the
// header or as ?token= in the target.
Route route(const Incoming& request, unsigned short port, std::string_view token);

// The file under `assets` that a GET of `path` serves ("/" is index.html),
// or none for a path that does not decode or climbs out of the folder.
std::optional<std::filesystem::path> asset_file(const std::filesystem::path& assets, std::string_view path);

// The local file that a GET of `path` (/asset/<percent-encoded absolute
// path>) names, read as the window's asset channel reads its addresses;
// none for anything else. Whether it may be served is asked separately.
std::optional<std::filesystem::path> local_file_path(std::string_view path);

// %XX decoded; none for a broken escape.
std::optional<std::string> percent_decoded(std::string_view text);

// The decoded value of `name` in the target's query, or none.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

}  // namespace kestrabel::invoke
