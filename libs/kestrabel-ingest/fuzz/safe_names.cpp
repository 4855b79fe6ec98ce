// Fuzz target: any bytes as another machine's name for a file. Must never
// crash; the safe name is one component the file system accepts (no C0 or
// C1 control either), well-formed UTF-8 when the name was, naming it again
// changes nothing, and the kinds looked up by name agree.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"

using namespace kestrabel::ingest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string safe = safe_file_name(name);
  if (safe.empty() || safe.back() == '.' || safe.back() == ' ') std::abort();
  for (char c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || std::string_view("/\\\"*:<>?|").find(c) != std::string_view::npos) std::abort();
  }
  for (std::size_t i = 0; i + 1 < safe.size(); ++i) {  // the C1 controls, C2 80 to C2 9F
    const auto next = static_cast<unsigned char>(safe[i + 1]);
    if (static_cast<unsigned char>(safe[i]) == 0xc2 && next >= 0x80 && next <= 0x9f) std::abort();
  }
  if (kestrabel::is_valid_utf8(name) && !kestrabel::is_valid_utf8(safe)) std::abort();
  if (safe_file_name(safe) != safe) std::abort();
  (void)runs_programs(name);
  const FileKind* kind = file_kind_of(std::string(name));
  if (is_recognisable_picture(std::string(name)) && (kind == nullptr || kind->media != MediaKind::Image)) std::abort();
  if (is_camera_raw(std::string(name)) && media_kind_for_path(std::string(name)) != MediaKind::Image) std::abort();
  return 0;
}
