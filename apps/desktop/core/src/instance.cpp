/*
 * Turns an instance into JSON and reads it back, while Named keeps the one in use behind a mutex
 * and hands out copies, so a value a caller holds does not change when set_name runs later.
 */
#include "kestrabel/core/instance.hpp"

#include "kestrabel/foundation/json_read.hpp"

namespace kestrabel::core {

void write_instance(json::Writer& w, const Instance& instance) { json::Codec<Instance>::write(w, instance); }

std::string instance_json(const Instance& instance) {
  json::Writer w;
  write_instance(w, instance);
  return w.take();
}

// Fixed layout with name before id, two-space indents and no newline at the end.
std::string instance_file_text(const Instance& instance) {
  std::string out = "{\n  \"name\": ";
  json::append_json_string(out, instance.name);
  out += ",\n  \"id\": ";
  json::append_json_string(out, instance.id);
  out += "\n}";
  return out;
}

std::optional<Instance> read_instance_file(std::string_view text) {
  auto read = json::read_body_with(text, [](json::Source& s) { return json::Codec<Instance>::read(s); });
  // Text that cannot be read gives nullopt and the reason is dropped.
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

Instance current_instance(const Named& named) { return named.current(); }

}  // namespace kestrabel::core
