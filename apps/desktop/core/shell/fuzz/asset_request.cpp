// Fuzz target: a request on the window's asset channel. The first line is
// the address's path part, the second (when there is one) the Range header,
// the third the file's size in decimal (1000 when it does not read). Must
// never crash; a path comes back absolute, without NUL, "." or "..", and its
// own address names it again; no JSON file directly in the application
// data folder is served; a partial range lies inside the file.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/shell/asset_channel.hpp"

using namespace kestrabel::shell;
namespace fs = std::filesystem;

namespace {

std::string_view next_line(std::string_view& rest) {
  const std::size_t feed = rest.find('\n');
  const std::string_view line = rest.substr(0, feed);
  rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
  return line;
}

bool is_json(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return extension == ".json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The seeds name files in this folder.
  static const fs::path application_data = [] {
    const fs::path folder = fs::temp_directory_path() / "kestrabel-fuzz-assets";
    fs::create_directories(folder);
    return fs::weakly_canonical(folder);
  }();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view url_path = next_line(rest);
  const bool has_range = !rest.empty();
  const std::string_view range_header = next_line(rest);
  const std::string_view size_text = next_line(rest);

  if (const auto path = asset_path_of(url_path)) {
    if (!path->is_absolute() || path->native().find('\0') != std::string::npos) std::abort();
    for (const fs::path& part : *path) {
      if (part == "." || part == "..") std::abort();
    }
    const std::string url = asset_url(*path);
    const std::string_view origin = "kestrabel-asset://localhost";
    if (!url.starts_with(origin)) std::abort();
    const auto again = asset_path_of(std::string_view(url).substr(origin.size()));
    if (!again || again->lexically_normal() != path->lexically_normal()) std::abort();
    (void)mime_type_of(*path);
    const fs::path normal = path->lexically_normal();
    if (asset_allowed(*path, application_data) && normal.parent_path() == application_data && is_json(normal)) {
      std::abort();
    }
  }

  std::uint64_t file_size = 1000;
  if (const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), file_size);
      ec != std::errc() || end != size_text.data() + size_text.size()) {
    file_size = 1000;
  }
  const ByteRange range =
      parse_byte_range(has_range ? std::optional<std::string_view>(range_header) : std::nullopt, file_size);
  if (range.kind == ByteRange::Kind::partial && (range.first > range.last || range.last >= file_size)) std::abort();
  if (range.kind != ByteRange::Kind::partial && (range.first != 0 || range.last != 0)) std::abort();
  (void)is_page_address(url_path);
  return 0;
}
