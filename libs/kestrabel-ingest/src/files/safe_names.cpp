/*
 * Reduces a given name to a single usable file name, tells from a name whether its kind may be
 * opened, and reads whole files up to a byte cap. runs_programs judges the name as safe_file_name
 * leaves it, so both see the same ending. check_file_hash returns the very bytes it hashed, so its
 * caller need not read the path again.
 */
#include "kestrabel/ingest/files/safe_names.hpp"

#include <algorithm>
#include <span>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

// Windows reserves these names in either case and with an extension too, so the part before the
// first dot is compared, less its trailing spaces: "con .txt" is reserved, "com10" is not.
bool is_reserved_device(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == reserved) return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

// A character below U+0020 or in U+007F to U+009F. The name is UTF-8; the
// C1 controls are the two-byte sequences C2 80 to C2 9F.
bool has_control(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

// "a/b:c. " loses its folder, then its trailing dot and space, and becomes "b_c". A name with
// nothing left, such as ".." or one ending in a slash, becomes "file".
std::string safe_file_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  while (!last.empty() && (last.back() == '.' || last.back() == ' ')) last.remove_suffix(1);
  std::string safe;
  safe.reserve(last.size());
  for (char c : last) {
    const bool refused = c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
    safe.push_back(refused ? '_' : c);
  }
  if (safe.empty() || has_control(safe) || is_reserved_device(safe)) return "file";
  return safe;
}

// An extension without a known kind counts as running programs; a name with no dot does not. Since
// the name is reduced first, "a.exe. " is judged by "exe".
bool runs_programs(std::string_view name) {
  const std::string safe = ascii_lower(safe_file_name(name));
  const std::size_t dot = safe.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view extension = std::string_view(safe).substr(dot + 1);
  const FileKind* kind = file_kind(extension);
  return kind == nullptr || !kind->has(OPENABLE);
}

Result<std::optional<std::vector<std::uint8_t>>, FileError> read_file_capped(
    const std::filesystem::path& path, std::uint64_t cap) {
  KESTRABEL_TRY(OpenFile file, open_ordinary_file(path));
  KESTRABEL_TRY(FileFacts facts, file.facts());
  if (facts.size > cap) return std::optional<std::vector<std::uint8_t>>{};
  // One byte past the length found tells a file that grew meanwhile; a cap
  // of u64::MAX cannot be exceeded, so no extra byte is wanted then.
  const std::uint64_t wanted = cap == UINT64_MAX ? cap : cap + 1;
  // For a size of 10 and a cap of 100 this is 11 bytes, so an unchanged file needs no regrowth. A
  // growing one doubles to 22, 44, 88 and stops at 101.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(facts.size + 1, wanted)));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() >= wanted) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, wanted)));
    }
    KESTRABEL_TRY(std::size_t n, file.read(std::span(bytes).subspan(got)));
    if (n == 0) break;
    got += n;
  }
  if (got > cap) return std::optional<std::vector<std::uint8_t>>{};
  bytes.resize(got);
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

// A failed read, a file over the cap and a different hash all give nullopt. The hash must be
// lowercase hex, as the texts are compared exactly.
std::optional<std::vector<std::uint8_t>> check_file_hash(const std::filesystem::path& path, std::string_view hash,
                                                         std::uint64_t cap) {
  auto read = read_file_capped(path, cap);
  if (!read || !*read) return std::nullopt;
  std::vector<std::uint8_t> bytes = std::move(**read);
  if (hex_lower(Sha256::of(std::span<const std::uint8_t>(bytes))) != hash) return std::nullopt;
  return bytes;
}

}  // namespace kestrabel::ingest
