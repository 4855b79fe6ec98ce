#pragma once

#include <filesystem>
#include <string>

#include "kestrabel/ingest/text/text_decoding.hpp"

namespace kestrabel::core::importing {

// A path as text: bytes that are not UTF-8 become U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
  return ingest::decode_utf8_lossy(path.native());
}

}  // namespace kestrabel::core::importing
