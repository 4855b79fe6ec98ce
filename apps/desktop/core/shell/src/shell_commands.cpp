/*
 * Connects command names to the handlers that answer them. A handler reads its arguments, looks up
 * the registered state it needs by type, calls the matching library function and turns the result
 * into JSON text, null or an error. A failed step wrapped in KESTRABEL_TRY ends the handler there,
 * so later steps do not run. The two Runs::task rows hand their work to the blocking pool, while
 * the Runs::main rows do it in the handler itself.
 */
#include "kestrabel/shell/shell_commands.hpp"

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/shell/documents.hpp"
#include "kestrabel/shell/files.hpp"
#include "kestrabel/shell/instance.hpp"
#include "kestrabel/shell/launcher.hpp"
#include "kestrabel/shell/updates.hpp"

namespace kestrabel::shell {

using core::Answer;
using core::AppStates;
using core::Args;
using core::CommandRow;
using core::Runs;

// The text is parsed on the first call and the outcome kept, so later or concurrent calls share
// one stored answer. A parse failure is kept the same way and is not retried. The reference points
// into this object and is valid as long as the object lives.
const Answer& Notices::answer() {
  std::call_once(once_, [this] {
    auto parsed = json::parse(text_);
    if (!parsed) {
      answer_ = Answer::error("the third-party notices could not be read: " + parsed.error().message());
      return;
    }
    json::Writer w;
    w.value(*parsed);
    answer_ = Answer::value(w.take());
  });
  return *answer_;
}

namespace {

// The state registered for T, or the dispatcher's unregistered-state text.
template <class T>
Result<T*> taken(AppStates& states, std::string_view field, const Args& args) {
  T* found = states.state<T>();
  if (found == nullptr) return fail(core::unregistered_state(field, args.command()));
  return found;
}

// Success has no payload, so it becomes null; a failure passes its error text on unchanged.
Answer null_or_error(const Result<void>& r) {
  if (!r) return Answer::error(r.error());
  return Answer::null();
}

// Quotes and escapes plain text so that it forms a complete JSON value: a"b becomes "a\"b".
Answer json_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return Answer::value(std::move(out));
}

// The update check runs on the blocking pool; a check that could not start
// there answers the fallback view.
template <class F>
Answer update_task(AppStates& states, F check) {
  auto view = core::run_blocking(states, "the update check", std::move(check));
  return Answer::value(update_view_json(view ? *view : fallback_update_view()));
}

Answer third_party_notices(AppStates& states, const Args& args) {
  KESTRABEL_TRY(Notices * notices, taken<Notices>(states, "notices", args));
  return notices->answer();
}

Answer this_instance(AppStates& states, const Args& args) {
  KESTRABEL_TRY(Named * named, taken<Named>(states, "named", args));
  return Answer::value(instance_json(current_instance(*named)));
}

Answer name_this_instance_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(std::string name, args.text("name"));
  KESTRABEL_TRY(Named * named, taken<Named>(states, "named", args));
  KESTRABEL_TRY(Files * files, taken<Files>(states, "files", args));
  KESTRABEL_TRY(Instance instance, name_this_instance(*named, *files, name));
  return Answer::value(instance_json(instance));
}

Answer update_state(AppStates& states, const Args& args) {
  KESTRABEL_TRY(Updates * updates, taken<Updates>(states, "updates", args));
  return Answer::value(update_view_json(update_view(*updates)));
}

Answer recheck_updates(AppStates& states, const Args& args) {
  KESTRABEL_TRY(Updates * updates, taken<Updates>(states, "updates", args));
  // The lambda holds a plain pointer, so the registered Updates must outlive the job.
  return update_task(states, [updates] { return run_update_recheck(*updates); });
}

Answer set_update_check(AppStates& states, const Args& args) {
  // The flag is read before any state is touched, so a missing or mistyped argument leaves the
  // stored preference as it was.
  KESTRABEL_TRY(bool on, args.boolean("on"));
  KESTRABEL_TRY(Updates * updates, taken<Updates>(states, "updates", args));
  KESTRABEL_TRY(Files * files, taken<Files>(states, "files", args));
  return update_task(states, [updates, files, on] { return run_update_preference(*updates, *files, on); });
}

Answer open_download_page_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(Updates * updates, taken<Updates>(states, "updates", args));
  KESTRABEL_TRY(Launcher * launcher, taken<Launcher>(states, "launcher", args));
  return null_or_error(open_download_page(*updates, *launcher));
}

Answer open_privacy_page_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(Launcher * launcher, taken<Launcher>(states, "launcher", args));
  return null_or_error(open_privacy_page(*launcher));
}

}  // namespace

// The string in a row is the name a caller sends, so changing one breaks its callers even though
// the handler still compiles.
std::vector<CommandRow> shell_rows() {
  return {
      {"third_party_notices", Runs::main, third_party_notices},
      {"this_instance", Runs::main, this_instance},
      {"name_this_instance", Runs::main, name_this_instance_row},
      {"update_state", Runs::main, update_state},
      {"recheck_updates", Runs::task, recheck_updates},
      {"set_update_check", Runs::task, set_update_check},
      {"open_download_page", Runs::main, open_download_page_row},
      {"licence_agreement", Runs::main, [](AppStates&, const Args&) { return json_string(licence_agreement()); }},
      {"open_privacy_page", Runs::main, open_privacy_page_row},
  };
}

}  // namespace kestrabel::shell
