#include "kestrabel/shell/instance.hpp"

#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/shell/text.hpp"

namespace kestrabel::shell {

namespace {

const json::RecordForm<Instance>& instance_form() {
  static const auto form = json::RecordForm<Instance>::record(
      "Instance", {json::field<&Instance::name>("name"), json::field<&Instance::id>("id")});
  return form;
}

bool dropped_from_names(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

void write_instance(json::Writer& w, const Instance& instance) {
  w.begin_object();
  w.member("name", instance.name);
  w.member("id", instance.id);
  w.end_object();
}

std::string instance_json(const Instance& instance) {
  json::Writer w;
  write_instance(w, instance);
  return w.take();
}

std::string instance_file_text(const Instance& instance) {
  std::string out = "{\n  \"name\": ";
  json::append_json_string(out, instance.name);
  out += ",\n  \"id\": ";
  json::append_json_string(out, instance.id);
  out += "\n}";
  return out;
}

std::optional<Instance> read_instance_file(std::string_view text) {
  auto read = json::read_body_with(text, [](json::Source& s) { return json::read_record(s, instance_form()); });
  if (!read) return std::nullopt;
  return std::move(read).value();
}

Named::Named(std::optional<std::filesystem::path> file, Instance instance)
    : file_(std::move(file)), instance_(std::move(instance)) {}

Instance Named::current() const {
  std::lock_guard lock(mutex_);
  return instance_;
}

Instance Named::set_name(std::string name) {
  std::lock_guard lock(mutex_);
  instance_.name = std::move(name);
  return instance_;
}

std::unique_ptr<Named> load_instance(Files& files, const std::optional<std::filesystem::path>& folder,
                                     RandomSource& random) {
  std::optional<std::filesystem::path> file;
  std::optional<Instance> instance;
  if (folder) {
    file = *folder / "instance.json";
    auto text = files.read_file(*file);
    if (text) instance = read_instance_file(*text);
  }
  if (!instance) instance = Instance{"", new_uuid_text(random)};
  auto named = std::make_unique<Named>(std::move(file), std::move(*instance));
  save_instance(*named, files);
  return named;
}

Instance current_instance(const Named& named) { return named.current(); }

void save_instance(const Named& named, Files& files) {
  if (!named.file()) return;
  (void)files.write_file(*named.file(), instance_file_text(named.current()));
}

Result<std::string> clean_instance_name(std::string_view name) {
  std::string kept;
  for (char32_t c : decode_utf8(name)) {
    if (!dropped_from_names(c)) append_utf8(kept, c);
  }
  std::string cleaned = trim_white_space(kept);
  if (cleaned.empty()) return fail(std::string(kEmptyNameRefusal));
  if (count_chars(cleaned) > kNameMaxChars) return fail(std::string(kLongNameRefusal));
  return cleaned;
}

Result<Instance> name_this_instance(Named& named, Files& files, std::string_view name) {
  KESTRABEL_TRY(std::string cleaned, clean_instance_name(name));
  Instance answer = named.set_name(std::move(cleaned));
  save_instance(named, files);
  return answer;
}

}  // namespace kestrabel::shell
