#pragma once

// Reading a window command's arguments by key. Every handler reads through
// these, in the order its table row lists the arguments; the first argument
// that is missing or does not read ends the handler with
//   "invalid args `{key}` for command `{command}`: {reason}"
// where the reason is "command {command} missing required key {key}" for a
// required key that is absent, and otherwise the JSON reader's reason.
// Keys are matched exactly (camelCase as sent); unread keys are ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core {

class Args {
 public:
  // `object` must outlive the Args; a value that is not an object has no
  // keys.
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  std::string_view command() const { return command_; }

  Result<std::string> text(std::string_view key) const { return required<std::string>(key); }
  Result<bool> boolean(std::string_view key) const { return required<bool>(key); }
  Result<std::vector<std::string>> text_list(std::string_view key) const {
    return required<std::vector<std::string>>(key);
  }
  // Text or null; a missing key reads as null.
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    return optional<std::string>(key);
  }

  // A record read by its JSON codec; must be present.
  template <class T>
  Result<T> required(std::string_view key) const {
    const json::Value* v = find(key);
    if (v == nullptr) return fail(missing(key));
    return read_with<T>(key, *v, [](json::Source& s) { return json::Codec<T>::read(s); });
  }
  // A record or null; a missing key reads as null.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const json::Value* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<T>();
    KESTRABEL_TRY(T value, required<T>(key));
    return std::optional<T>(std::move(value));
  }
  // A value read by a reader of its own (Source& -> json::Read<T>).
  template <class T, class F>
  Result<T> required_with(std::string_view key, F&& reader) const {
    const json::Value* v = find(key);
    if (v == nullptr) return fail(missing(key));
    return read_with<T>(key, *v, std::forward<F>(reader));
  }

  // The two message forms.
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  const json::Value* find(std::string_view key) const { return object_.find(key); }

  template <class T, class F>
  Result<T> read_with(std::string_view key, const json::Value& v, F&& reader) const {
    json::ValueSource src(v);
    json::Read<T> read = reader(src);
    if (!read) return fail(invalid(key, read.error().message()));
    return std::move(read).value();
  }

  std::string_view command_;
  const json::Value& object_;
};

}  // namespace kestrabel::core
