#pragma once

// The rules of the window's two URI schemes: the page scheme serves the
// program's built-in assets, the asset scheme serves local files by path
// (kestrabel-asset://localhost/<percent-encoded absolute path>), except the
// JSON files directly in the application data folder. Byte ranges let audio
// and video seek.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrabel::shell {

inline constexpr std::string_view kPageScheme = "kestrabel";
inline constexpr std::string_view kAssetScheme = "kestrabel-asset";
// The page's own address and origin.
inline constexpr std::string_view kPageOrigin = "kestrabel://localhost";
inline constexpr std::string_view kPageAddress = "kestrabel://localhost/index.html";

// The page's content security policy, for its response header.
std::string content_security_policy();

// The asset address of a local absolute path: every byte but unreserved
// ones and "/" percent-encoded.
std::string asset_url(const std::filesystem::path& path);

// The path named by an asset address's path part ("/%2Fhome/..."
// or "/home/..."): percent-decoded, absolute, with no NUL and no "." or
// ".." component; nothing otherwise.
std::optional<std::filesystem::path> asset_path_of(std::string_view url_path);

// Whether the asset channel may serve `path`: every path but a JSON file
// (extension .json in any letter case) directly in `application_data`.
// Both are compared as resolved paths (links followed), so another
// spelling of the same file is refused as well.
bool asset_allowed(const std::filesystem::path& path, const std::filesystem::path& application_data);

// A Range request header over a resource of `size` bytes.
struct ByteRange {
  enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0;  // partial: first and last byte, inclusive
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};
// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; a header of another unit,
// of several ranges or that does not parse is answered whole.
ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// The content type of a file by its extension (octet-stream otherwise).
std::string_view mime_type_of(const std::filesystem::path& path);

// Whether a navigation to `uri` stays on the page's own scheme.
bool is_page_address(std::string_view uri);

}  // namespace kestrabel::shell
