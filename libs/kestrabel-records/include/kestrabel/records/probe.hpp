#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

// One probe answer for type T: {"ok":<the record written back>} or
// {"err":"<the refusal's message>"}. Other libraries' probes use it for
// their own types.
template <class T>
std::string probe_line(ReadMode mode, std::string_view text) {
  json::Read<T> read = read_json<T>(text, mode);
  json::Writer w;
  w.begin_object();
  if (read) {
    w.member("ok", *read);
  } else {
    w.member("err", read.error().message());
  }
  w.end_object();
  return w.take();
}

// The record types the developer probe knows, by type name.
std::span<const std::string_view> probe_type_names();

// Reads `text` whole as the named type in `mode` and gives one line:
// {"ok":<the record written back>} or {"err":"<the refusal's message>"}.
// A Command is always read as a stored command (the mode does not apply).
// None for a type name the probe does not know.
std::optional<std::string> probe_record(std::string_view type, ReadMode mode, std::string_view text);

}  // namespace kestrabel::records
