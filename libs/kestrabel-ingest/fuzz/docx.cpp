// Fuzz target: a .docx through read_docx. When the first byte is odd the rest
// is the file itself; otherwise the rest is split at 0x01 bytes into the
// members of a ZIP archive built in memory (document, relationships, then
// pictures), stored or deflated, so that the reader gets past the archive
// layer. Must never crash; every picture points inside the text.

#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/ingest/text/docx.hpp"

namespace {

const std::filesystem::path& input_path() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrabel-fuzz-docx-" + std::to_string(::getpid()) + ".docx");
  return path;
}

std::string member_name(std::size_t i) {
  if (i == 0) return "word/document.xml";
  if (i == 1) return "word/_rels/document.xml.rels";
  if (i == 2) return "[Content_Types].xml";
  return "word/media/image" + std::to_string(i - 2) + ".png";
}

// The archive's bytes, or empty when libzip refuses.
std::string build_zip(std::string_view rest, bool deflate) {
  std::vector<std::string_view> members;
  std::size_t from = 0;
  for (std::size_t at; (at = rest.find('\x01', from)) != std::string_view::npos; from = at + 1) {
    members.push_back(rest.substr(from, at - from));
  }
  members.push_back(rest.substr(from));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return {};
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return {};
  }
  zip_source_keep(buffer);
  for (std::size_t i = 0; i < members.size() && i < 16; ++i) {
    zip_source_t* member = zip_source_buffer(archive, members[i].data(), members[i].size(), 0);
    if (member == nullptr) continue;
    const zip_int64_t index = zip_file_add(archive, member_name(i).c_str(), member, ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(member);
      continue;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  std::string bytes;
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(buffer) == 0) {
    char block[65536];
    for (zip_int64_t got; (got = zip_source_read(buffer, block, sizeof block)) > 0;) {
      bytes.append(block, static_cast<std::size_t>(got));
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string file = (data[0] & 1) != 0 ? std::string(rest) : build_zip(rest, (data[0] & 2) != 0);
  const auto& path = input_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  auto document = kestrabel::ingest::read_docx(path);
  std::filesystem::remove(path);
  for (const auto& image : document.images) {
    if (image.bytes.empty() || image.at > document.text.size()) std::abort();
  }
  return 0;
}
