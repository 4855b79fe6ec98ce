/*
 * Loads, names and saves this instance's record in instance.json. A new name is cleaned first,
 * then set in the shared Named state, then written out. Failed writes are ignored, so the state in
 * memory holds for the running program.
 */
#include "kestrabel/shell/instance.hpp"

#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/shell/text.hpp"

namespace kestrabel::shell {

namespace {

bool dropped_from_names(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::unique_ptr<Named> load_instance(Files& files, const std::optional<std::filesystem::path>& folder,
                                     RandomSource& random) {
  std::optional<std::filesystem::path> file;
  std::optional<Instance> instance;
  if (folder) {
    file = *folder / "instance.json";
    auto text = files.read_file(*file);
    if (text) instance = read_instance_file(*text);
  }
  // No folder, an unreadable file and unusable content all end here, with an empty name and a
  // fresh id.
  if (!instance) instance = Instance{"", new_uuid_text(random)};
  auto named = std::make_unique<Named>(std::move(file), std::move(*instance));
  save_instance(*named, files);
  return named;
}

void save_instance(const Named& named, Files& files) {
  // Without a folder there is no file, and the record lives in memory only.
  if (!named.file()) return;
  (void)files.write_file(*named.file(), instance_file_text(named.current()));
}

Result<std::string> clean_instance_name(std::string_view name) {
  std::string kept;
  for (char32_t c : decode_utf8(name)) {
    // Dropping comes before trimming: in U+200B, space, "Desk" the invisible character would
    // otherwise shield the space from the trim.
    if (!dropped_from_names(c)) append_utf8(kept, c);
  }
  std::string cleaned = trim_white_space(kept);
  if (cleaned.empty()) return fail(std::string(kEmptyNameRefusal));
  if (count_chars(cleaned) > kNameMaxChars) return fail(std::string(kLongNameRefusal));
  return cleaned;
}

Result<Instance> name_this_instance(Named& named, Files& files, std::string_view name) {
  // A refused name returns here, before the state or the file is touched.
  KESTRABEL_TRY(std::string cleaned, clean_instance_name(name));
  Instance answer = named.set_name(std::move(cleaned));
  save_instance(named, files);
  return answer;
}

}  // namespace kestrabel::shell
