#include "kestrabel/shell/shell_commands.hpp"

#include <array>
#include <memory>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/shell/documents.hpp"

namespace kestrabel::shell {

namespace {

constexpr std::array<std::string_view, 9> kCommands = {
    "third_party_notices",       "this_instance",  "name_this_instance", "update_state",     "recheck_updates",
    "set_update_check",  "open_download_page", "licence_agreement", "open_privacy_page",
};

// A required argument read by `read`, or the shell's rejection.
template <class T, class F>
Result<T> required(std::string_view command, const json::Value& args, std::string_view key, F read) {
  const json::Value* value = argument(args, key);
  if (value == nullptr) return fail(invalid_args_text(command, key, missing_key_reason(command, key)));
  json::ValueSource source(*value);
  auto read_value = read(source);
  if (!read_value) return fail(invalid_args_text(command, key, read_value.error().text()));
  return std::move(read_value).value();
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

CommandAnswer null_or_error(const Result<void>& r) {
  if (!r) return fail(r.error());
  return std::string("null");
}

}  // namespace

ShellCommands::ShellCommands(Named& named, Updates& updates, Files& files, Launcher& launcher, Tasks& tasks,
                             std::string_view notices)
    : named_(named), updates_(updates), files_(files), launcher_(launcher), tasks_(tasks), notices_text_(notices) {}

bool ShellCommands::knows(std::string_view name) {
  for (std::string_view c : kCommands) {
    if (c == name) return true;
  }
  return false;
}

void ShellCommands::dispatch(std::string_view name, const json::Value& args, CommandReply reply) {
  if (name == "third_party_notices") {
    std::call_once(notices_once_, [this] {
      auto parsed = json::parse(notices_text_);
      if (!parsed) {
        notices_ = CommandAnswer(fail("the third-party notices could not be read: " + parsed.error().message()));
        return;
      }
      json::Writer w;
      w.value(*parsed);
      notices_ = CommandAnswer(w.take());
    });
    return reply(*notices_);
  }
  if (name == "this_instance") return reply(instance_json(current_instance(named_)));
  if (name == "name_this_instance") {
    auto text = required<std::string>(name, args, "name", [](json::Source& s) { return json::read_string(s); });
    if (!text) return reply(fail(text.error()));
    auto named = name_this_instance(named_, files_, *text);
    if (!named) return reply(fail(named.error()));
    return reply(instance_json(*named));
  }
  if (name == "update_state") return reply(update_view_json(update_view(updates_)));
  if (name == "recheck_updates" || name == "set_update_check") {
    std::optional<bool> on;
    if (name == "set_update_check") {
      auto flag = required<bool>(name, args, "on", [](json::Source& s) { return json::read_bool(s); });
      if (!flag) return reply(fail(flag.error()));
      on = *flag;
    }
    // The reply is shared with the job; it is called by the job, or here
    // when the job could not be started, never by both.
    auto shared = std::make_shared<CommandReply>(std::move(reply));
    Updates* updates = &updates_;
    Files* files = &files_;
    const bool started = tasks_.run([updates, files, on, shared] {
      const Update view = on ? run_update_preference(*updates, *files, *on) : run_update_recheck(*updates);
      (*shared)(update_view_json(view));
    });
    if (!started) (*shared)(update_view_json(fallback_update_view()));
    return;
  }
  if (name == "open_download_page") return reply(null_or_error(open_download_page(updates_, launcher_)));
  if (name == "licence_agreement") return reply(json_string(licence_agreement()));
  if (name == "open_privacy_page") return reply(null_or_error(open_privacy_page(launcher_)));
  reply(fail(unknown_command_text(name)));
}

}  // namespace kestrabel::shell
