/*
 * Turns file paths into addresses of the asset scheme and back, and holds the rules for answering
 * them. asset_url escapes a path, asset_path_of undoes that and refuses whatever is not a plain
 * absolute path, and asset_allowed judges whether a path may be served. parse_byte_range and
 * mime_type_of work out which bytes to send and under which type. No state is kept between calls,
 * and no file's content is read.
 */
#include "kestrabel/shell/asset_channel.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::shell {

namespace fs = std::filesystem;

// The asset scheme is admitted for connections, images and media but not for scripts or styles,
// which must come from the page's own origin.
std::string content_security_policy() {
  const std::string page = std::string(kPageScheme) + ":";
  const std::string asset = std::string(kAssetScheme) + ":";
  return "base-uri 'self'; connect-src 'self' " + page + " " + asset +
         "; default-src 'self'; font-src 'self'; form-action 'none'; frame-src 'none'; img-src 'self' data: " +
         asset + "; media-src 'self' " + asset +
         " data:; object-src 'none'; script-src 'self'; style-src 'self'; worker-src 'none'";
}

// Escapes byte by byte, so one UTF-8 character can give several escapes, while slashes stay: "/a
// b/é" becomes "/a%20b/%C3%A9" after the host.
std::string asset_url(const fs::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = std::string(kAssetScheme) + "://localhost";
  for (char ch : path.string()) {
    // Unsigned, because isalnum is undefined for negative values and the shift below would give a
    // negative index.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Follows symbolic links in the part of the path that exists, so two spellings of one place
// compare equal; on an error it only tidies the text.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) r = p.lexically_normal();
  // "/data/app/" ends in an empty file name and would differ from "/data/app"; the second test
  // leaves a bare root as it is.
  if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
  return r;
}

}  // namespace

// Decodes exactly once, so "%2541" yields "%41" and not "A". The checks run on the decoded text,
// where an escaped slash or dot has already taken effect.
std::optional<fs::path> asset_path_of(std::string_view url_path) {
  std::string decoded;
  for (std::size_t i = 0; i < url_path.size(); ++i) {
    if (url_path[i] != '%') {
      decoded.push_back(url_path[i]);
      continue;
    }
    if (i + 2 >= url_path.size()) return std::nullopt;
    const int hi = hex_value(url_path[i + 1]);
    const int lo = hex_value(url_path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // "/%2Fhome/x" decodes to "//home/x": one leading slash is the address's own.
  if (decoded.starts_with("//")) decoded.erase(0, 1);
  // A NUL would end the name early once it reaches the system as a C string.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  const fs::path path(decoded);
  if (!path.is_absolute()) return std::nullopt;
  for (const fs::path& part : path) {
    if (part == "." || part == "..") return std::nullopt;
  }
  return path;
}

// Refuses just the .json files that lie directly in the application data folder, both sides being
// resolved first so that a link or a trailing slash does not hide the match.
bool asset_allowed(const fs::path& path, const fs::path& application_data) {
  const fs::path file = resolved(path);
  if (!ascii_equal_folded(file.extension().string(), ".json")) return true;
  return file.parent_path() != resolved(application_data);
}

// An absent, malformed or multi-part header gives the default ByteRange; a well-formed one that
// hits no byte is unsatisfiable. Bounds are inclusive: for 1000 bytes, "bytes=-200" gives 800 to
// 999 and "bytes=900-4999" gives 900 to 999.
ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  std::string_view h = *header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  constexpr std::string_view unit = "bytes=";
  if (!h.starts_with(unit)) return {};
  h.remove_prefix(unit.size());
  if (h.find(',') != std::string_view::npos) return {};
  const std::size_t dash = h.find('-');
  if (dash == std::string_view::npos) return {};
  auto number = [](std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The end check refuses trailing characters such as "12x"; a number too large for 64 bits
    // fails through ec.
    return ec == std::errc() && end == s.data() + s.size();
  };
  const std::string_view a = h.substr(0, dash);
  const std::string_view b = h.substr(dash + 1);
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (a.empty()) {  // the last n bytes
    std::uint64_t n = 0;
    if (!number(b, n)) return {};
    // Leaving here for an empty file also keeps size - 1 below from wrapping round.
    if (n == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    first = n >= size ? 0 : size - n;
    return {ByteRange::Kind::partial, first, size - 1};
  }
  if (!number(a, first)) return {};
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else if (!number(b, last) || last < first) {
    return {};
  }
  // With size 0 this holds for every first, so the last line never computes 0 - 1.
  if (first >= size) return {ByteRange::Kind::unsatisfiable};
  return {ByteRange::Kind::partial, first, std::min(last, size - 1)};
}

std::string_view mime_type_of(const fs::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> types{{
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".avif", "image/avif"},      {".bmp", "image/bmp"},         {".ico", "image/x-icon"},
      {".tif", "image/tiff"},       {".tiff", "image/tiff"},       {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},       {".ogg", "audio/ogg"},         {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},        {".mp4", "video/mp4"},         {".webm", "video/webm"},
      {".mov", "video/quicktime"},  {".pdf", "application/pdf"},   {".txt", "text/plain"},
      {".woff2", "font/woff2"},
  }};
  const std::string ext = path.extension().string();
  for (const auto& [e, type] : types) {
    if (ascii_equal_folded(e, ext)) return type;
  }
  return "application/octet-stream";
}

bool is_page_address(std::string_view uri) {
  // The slash is part of the test, since a longer host name could begin with the same origin text.
  const std::string origin = std::string(kPageOrigin) + "/";
  return uri.starts_with(origin) || uri == kPageOrigin;
}

}  // namespace kestrabel::shell
