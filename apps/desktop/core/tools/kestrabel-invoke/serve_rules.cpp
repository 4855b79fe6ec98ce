/*
 * Decides from a request's method, target and headers what the server may do with it, and turns
 * URL paths into file paths. It keeps no state and opens no files, so each answer depends on the
 * arguments alone. route() checks the host, the origin, then the token and the method; a caller
 * asks for a file path only after that. Both the token query and the page's file paths go through
 * the same percent decoding.
 */
#include "serve_rules.hpp"

#include <string>

#include "kestrabel/shell/asset_channel.hpp"

namespace kestrabel::invoke {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // XOR gives zero only for equal bytes, and OR keeps any bit once set, so the loop runs to the
  // end wherever the first difference is.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool names_this_server(std::string_view text, std::string_view scheme, unsigned short port) {
  std::string p = std::to_string(port);
  return text == std::string(scheme) + "127.0.0.1:" + p || text == std::string(scheme) + "localhost:" + p;
}

constexpr std::string_view kLocalFiles = "/asset/";

bool carries_token(const Incoming& request, std::string_view token) {
  // A header, when sent, decides alone: a wrong one is not made good by a right token in the
  // query. The query form serves requests such as image loads, where a page cannot set headers.
  if (request.token_header) return same_secret(*request.token_header, token);
  if (auto in_query = query_value(request.target, "token")) return same_secret(*in_query, token);
  return false;
}

}  // namespace

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: in "/%4" the sign is at 1 and 1 + 2 reaches the size 3, so it is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    // The first pair with the name wins, even if its value does not decode. "?x=1&token=ab" skips
    // x and gives "ab"; "token" without "=" is passed over.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return percent_decoded(pair.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

Route route(const Incoming& request, unsigned short port, std::string_view token) {
  if (!request.host || !names_this_server(*request.host, "", port)) return Route::wrong_host;
  if (request.origin && !names_this_server(*request.origin, "http://", port)) return Route::wrong_origin;
  std::string_view path = request.target.substr(0, request.target.find('?'));
  const bool reading = request.method == "GET" || request.method == "HEAD";
  const bool dialog = path == "/dialog/open" || path == "/dialog/save" || path == "/dialog/message" ||
                      path == "/dialog/confirm";
  if (path == "/invoke" || path == "/events" || dialog || path == "/emit" || path.starts_with(kLocalFiles)) {
    // The token comes before the method, so a caller without it learns nothing about which methods
    // these paths take.
    if (!carries_token(request, token)) return Route::wrong_token;
    if (path == "/invoke") return request.method == "POST" ? Route::invoke : Route::wrong_method;
    if (path == "/events") return request.method == "GET" ? Route::events : Route::wrong_method;
    if (dialog) return request.method == "POST" ? Route::dialog : Route::wrong_method;
    if (path == "/emit") return request.method == "POST" ? Route::emit : Route::wrong_method;
    return reading ? Route::local_file : Route::wrong_method;
  }
  return reading ? Route::asset : Route::wrong_method;
}

std::optional<std::filesystem::path> asset_file(const std::filesystem::path& assets, std::string_view path) {
  // Decoded before the checks, so that "%2e%2e" and "%2f" are judged as the dots and slashes they
  // stand for.
  auto decoded = percent_decoded(path);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
  // A zero byte would end the name early once it reaches the system as a C string.
  if (decoded->find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path relative = std::filesystem::path(decoded->substr(1)).lexically_normal();
  // "//etc/passwd" loses one slash and is still absolute; joining an absolute path to assets would
  // discard assets.
  if (relative.is_absolute()) return std::nullopt;
  // Normalizing has already resolved inner steps, so "app/../x" is "x" by now. A ".." that remains
  // leads out of the folder.
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  if (relative.empty() || relative == ".") relative = "index.html";
  return assets / relative;
}

std::optional<std::filesystem::path> local_file_path(std::string_view path) {
  if (!path.starts_with(kLocalFiles)) return std::nullopt;
  // "/asset/%2Fhome%2Fa.jpg" and "/asset/home/a.jpg" both name /home/a.jpg.
  return shell::asset_path_of(std::string("/") + std::string(path.substr(kLocalFiles.size())));
}

}  // namespace kestrabel::invoke
