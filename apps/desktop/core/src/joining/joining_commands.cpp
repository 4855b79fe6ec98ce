/*
 * Binds the joining functions to named commands. A row fetches the joined state, reads its
 * arguments by name, calls the function and writes the result as JSON or passes the error on; a
 * missing state or argument ends it before the function is called. The joined state is required,
 * and join_host also needs a Named, while the own-host test, the gathered link and the file
 * streams may be unregistered.
 */
#include "kestrabel/core/joining/joining_commands.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kestrabel/core/instance.hpp"
#include "kestrabel/core/joining/comparisons.hpp"
#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/core/joining/joining.hpp"
#include "kestrabel/core/joining/received_files.hpp"
#include "kestrabel/core/presence/presence.hpp"
#include "kestrabel/network/offer.hpp"

namespace kestrabel::core::joining {

namespace {

// The joined state, or the dispatcher's unregistered-state text.
Result<JoinedState*> joined_state(AppStates& states, std::string_view command) {
  auto* joined = states.state<JoinedState>();
  if (joined == nullptr) return fail(unregistered_state("state", command));
  return joined;
}

// The own-host test, when a program registers one.
OwnHost own_host(AppStates& states) {
  const auto* own = states.state<OwnHost>();
  // An empty OwnHost has no hosting_port, so is_own_host then answers false for every address.
  return own == nullptr ? OwnHost{} : *own;
}

// Null when none is registered, which admitted_yet and material_view allow for.
GatheredLink* gathered_of(AppStates& states) { return states.state<GatheredLink>(); }

// For commands whose success has nothing to report: the answer is null, and only a failure carries
// text.
Answer answer_null(Result<void> done) {
  if (!done) return Answer::error(std::move(done).error());
  return Answer::null();
}

FileStreams& streams_of(AppStates& states) {
  // Static because a reference to it is returned and has to outlive the call; all callers without
  // registered streams share it.
  static PlatformStreams platform;
  auto* streams = states.state<FileStreams>();
  return streams == nullptr ? platform : *streams;
}

Answer offered_at_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(JoinedState * state, joined_state(states, args.command()));
  KESTRABEL_TRY(network::Where at, args.required<network::Where>("at"));
  KESTRABEL_TRY(std::string code, args.text("code"));
  auto offers = offered_at(*state, own_host(states), at, code);
  if (!offers) return Answer::error(std::move(offers).error());
  // The offers form one array, so a host with nothing on offer gives [] and not an error.
  json::Writer w;
  w.begin_array();
  for (const auto& offer : *offers) w.write(offer);
  w.end_array();
  return Answer::value(w.take());
}

Answer join_host_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(JoinedState * state, joined_state(states, args.command()));
  const auto* named = states.state<Named>();
  if (named == nullptr) return Answer::error(unregistered_state("instance", args.command()));
  KESTRABEL_TRY(network::Where at, args.required<network::Where>("at"));
  KESTRABEL_TRY(std::string decision, args.text("decision"));
  KESTRABEL_TRY(std::vector<network::Sense> senses, args.required<std::vector<network::Sense>>("senses"));
  KESTRABEL_TRY(std::string code, args.text("code"));
  // Taken at the time of the call; join_host turns down an empty name before it contacts the host.
  const Instance me = current_instance(*named);
  auto confirming = join_host(*state, gathered_of(states), own_host(states), network::Instance{me.name, me.id},
                              at, decision, senses, code);
  if (!confirming) return Answer::error(std::move(confirming).error());
  return Answer::value(write_confirming(*confirming));
}

// One call asks the host once; while the state reads waiting, the caller has to repeat it.
Answer admitted_yet_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(JoinedState * state, joined_state(states, args.command()));
  auto admitted = admitted_yet(*state, gathered_of(states));
  if (!admitted) return Answer::error(std::move(admitted).error());
  return Answer::value(write_admitted(*admitted));
}

Answer leave_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(JoinedState * state, joined_state(states, args.command()));
  return answer_null(leave(*state, gathered_of(states)));
}

// Sources at least this long are let go on a thread of their own.
constexpr std::size_t kLetGoAside = std::size_t{4} << 20;

// A pair's pictures are given back beside the writing of its answer rather
// than before it: unmapping their buffers takes milliseconds.
void let_go(Next& next) {
  // The strings are moved, not copied, so the pair's sources are empty afterwards, whichever way
  // this ends. The size compared is that of the base64 text: the bound of 4 MiB stands for 3 MiB
  // of encoded bytes.
  std::vector<std::string> texts;
  std::size_t held = 0;
  for (auto* side : {&next.left, &next.right}) {
    for (auto& m : side->material) {
      if (!m.source) continue;
      held += m.source->base64.size();
      texts.push_back(std::move(m.source->base64));
    }
  }
  if (held < kLetGoAside) return;
  try {
    // The detached thread owns the strings through its capture and frees them when it ends, so it
    // needs nothing of the caller's.
    std::thread([gone = std::move(texts)] {}).detach();
  } catch (const std::system_error&) {
    // No thread to spare: they go here.
  }
}

Answer next_comparison_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(JoinedState * state, joined_state(states, args.command()));
  auto next = next_comparison(states, *state, gathered_of(states), states.state<presence::PresenceState>());
  if (!next) return Answer::error(std::move(next).error());
  // The answer has to be written first, because let_go takes the source text out of next.
  Answer answer = Answer::value(write_next(*next));
  let_go(*next);
  return answer;
}

Answer submit_judgement_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(JoinedState * state, joined_state(states, args.command()));
  KESTRABEL_TRY(std::string lease, args.text("lease"));
  KESTRABEL_TRY(network::Verdict verdict, args.required<network::Verdict>("verdict"));
  // The reason may be left out; lease and verdict may not.
  KESTRABEL_TRY(std::optional<std::string> because, args.optional_text("because"));
  auto crosscheck = submit_judgement(*state, lease, verdict, because);
  if (!crosscheck) return Answer::error(std::move(crosscheck).error());
  // The failure case has returned above, so this reads the bool inside the Result: false is a
  // success too, not an error.
  return Answer::value(*crosscheck ? R"({"crosscheck":true})" : R"({"crosscheck":false})");
}

Answer joined_standing_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(JoinedState * state, joined_state(states, args.command()));
  auto standing = joined_standing(*state);
  if (!standing) return Answer::error(std::move(standing).error());
  return Answer::value(write_standing(*standing));
}

Answer open_joined_material_row(AppStates& states, const Args& args) {
  KESTRABEL_TRY(JoinedState * state, joined_state(states, args.command()));
  KESTRABEL_TRY(std::string key, args.text("key"));
  KESTRABEL_TRY(std::string called, args.text("called"));
  return answer_null(
      open_joined_material(states, *state, gathered_of(states), streams_of(states), key, called));
}

}  // namespace

std::vector<CommandRow> joining_rows() {
  // Each row runs as a task; offered_at, join_host and admitted_yet block their thread until the
  // host answers or the exchange fails.
  std::vector<CommandRow> rows = {
      {"offered_at", Runs::task, offered_at_row},
      {"join_host", Runs::task, join_host_row},
      {"admitted_yet", Runs::task, admitted_yet_row},
      {"leave", Runs::task, leave_row},
      {"next_comparison", Runs::task, next_comparison_row},
      {"submit_judgement", Runs::task, submit_judgement_row},
      {"joined_standing", Runs::task, joined_standing_row},
      {"open_joined_material", Runs::task, open_joined_material_row},
  };
  return rows;
}

}  // namespace kestrabel::core::joining
