/*
 * Brings this machine's folders into a decision's gathering, hashing only once it is settled which
 * file sizes are worth reading. On the host a folder is listed and either hashed at once or left
 * in waiting_folders, from where update_gathering later picks it up. On a joined machine the same
 * steps run as a conversation with the host, in coroutines that the command waits for. Surveys,
 * hashing and network waits happen with no lock held, and where two locks are nested
 * gatherings_lock is taken before waiting_lock.
 */
#include "kestrabel/core/gathering/gathering_round.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>  // before Asio's awaitable, which uses std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrabel/core/instance.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/ingest/survey.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/reply_debug.hpp"

namespace kestrabel::core::gathering {

namespace {

namespace net = network::gathering;

constexpr std::string_view POISONED = "poisoned lock: another task failed inside";

}  // namespace

std::size_t hashing_parallelism() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the count is unknown, which would leave no worker at
  // all.
  return n == 0 ? 4 : n;
}

void record_held_files(GatheredState& gathered, const std::vector<network::Entry>& entries) {
  try {
    std::lock_guard hold(gathered.held_lock);
    for (const auto& e : entries) {
      // Keyed by hash, which is how the host's answer to a Peer ask finds a path. Entries that
      // were not hashed are skipped, and of several copies the last path stays, since the content
      // is the same.
      if (e.hash) gathered.held_files[*e.hash] = {e.path, static_cast<std::uint8_t>(e.kind)};
    }
  } catch (const network::PoisonedLock&) {
  }
}

// Hashes the folders that waited for their sizes and records the surveys. It does nothing while a
// machine is still awaited, so it can be called after any event that might have settled the sizes,
// but not by a caller that holds gatherings_lock.
void update_gathering(GatheredState& gathered, const std::string& decision) {
  std::map<std::string, network::Manifest> taken;
  net::SizeSet sizes;
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    try {
      std::lock_guard waiting(gathered.waiting_lock);
      auto folders = gathered.waiting_folders.find(decision);
      // Leaves before the index below, so a decision with nothing waiting gets no empty gathering.
      if (folders == gathered.waiting_folders.end() || folders->second.empty()) return;
      // Only this machine's own folders wait here, so the first one's machine id stands for all of
      // them.
      const std::string machine = folders->second.begin()->second.machine.id;
      auto given = net::sizes_for_machine(gathered.gatherings[decision], machine);
      // Not settled yet: the folders stay where they are for a later call.
      if (!given) return;
      sizes = std::move(*given);
      // Emptied while both locks are held, so a second call running at the same time finds nothing
      // and does not hash the same folders again.
      taken = std::exchange(folders->second, {});
    } catch (const network::PoisonedLock&) {
      return;
    }
  } catch (const network::PoisonedLock&) {
    return;
  }
  for (auto& [root, listing] : taken) {
    network::Manifest survey = ingest::hash_entries_of_sizes(listing, sizes, hashing_parallelism());
    // The paths are recorded before the survey, so that once the gathering knows a hash its file
    // can already be found.
    record_held_files(gathered, survey.entries);
    try {
      std::lock_guard hold(gathered.gatherings_lock);
      (void)net::record_survey(gathered.gatherings[decision], std::move(survey));
    } catch (const network::PoisonedLock&) {
      // This folder is dropped; the next is handled.
    }
  }
}

namespace {

namespace asio = boost::asio;
using network::JoinError;

// 240 pauses of 500 ms make two minutes of waiting, plus the time the asks themselves take.
constexpr int MAX_WAITS = 240;
constexpr std::chrono::milliseconds HASHING_PAUSE{500};

// Runs `task` on `executor` and waits for its value; what it throws becomes
// an unexpected join error.
template <class T>
Result<T, JoinError> run_on(asio::any_io_executor executor, asio::awaitable<Result<T, JoinError>> task) {
  // Lives on this stack and is captured by reference, which works because get() below blocks until
  // the value is set. The calling thread must not be the one that has to run the executor, or it
  // would wait for itself.
  std::promise<Result<T, JoinError>> done;
  auto result = done.get_future();
  asio::co_spawn(
      executor,
      [&done, t = std::move(task)]() mutable -> asio::awaitable<void> {
        try {
          done.set_value(co_await std::move(t));
        } catch (const std::exception& e) {
          done.set_value(fail(JoinError::unexpected(e.what())));
        } catch (...) {
          done.set_value(fail(JoinError::unexpected("the conversation with the host failed")));
        }
      },
      asio::detached);
  return result.get();
}

asio::awaitable<void> half_second() {
  asio::steady_timer timer(co_await asio::this_coro::executor, HASHING_PAUSE);
  co_await timer.async_wait(asio::use_awaitable);
}

// Temporaries stay out of co_await expressions here: g++ 12 destroys some
// of them twice.
asio::awaitable<Result<network::Reply, JoinError>> ask(joining::JoinedSession& session, network::Ask question) {
  // The session comes in by reference, so the calling coroutine keeps its shared_ptr in its own
  // frame until the reply is here.
  std::string base = session.link.base;
  std::string token = session.link.token;
  auto reply = co_await network::send_ask(std::move(base), std::move(token), *session.client, session.link.keys,
                                          std::move(question));
  co_return reply;
}

// The sizes of Reply hashing; none for Reply wait.
using SizesOrWait = std::optional<net::SizeSet>;

// Has three outcomes: a value with sizes means go on, a value without them means wait, and a
// failure covers a lost connection, a refusal or a reply of the wrong kind.
asio::awaitable<Result<SizesOrWait, JoinError>> ask_for_sizes(joining::JoinedSession& session, network::Ask question) {
  auto reply = co_await ask(session, std::move(question));
  if (!reply) co_return fail(reply.error());
  if (auto* h = std::get_if<network::Reply::Hashing>(&reply->value)) co_return SizesOrWait(h->sizes);
  if (std::holds_alternative<network::Reply::Wait>(reply->value)) co_return SizesOrWait();
  if (auto* r = std::get_if<network::Reply::Refused>(&reply->value)) co_return fail(JoinError::refused(r->because));
  co_return fail(JoinError::unexpected("expected the sizes to read, got " + network::show_reply(*reply)));
}

// The listing once, then a hashing ask after every wait and pause, at most
// MAX_WAITS pauses.
asio::awaitable<Result<net::SizeSet, JoinError>> sizes_from_host(std::shared_ptr<joining::JoinedSession> session,
                                                                      network::Manifest listing,
                                                                      std::function<asio::awaitable<void>()> pause) {
  // Copied before the listing is moved into the first ask, as each later Hashing ask needs it.
  const network::Instance machine = listing.machine;
  network::Ask first{network::Ask::Listing{session->decision(), std::move(listing)}};
  auto r = co_await ask_for_sizes(*session, std::move(first));
  // Goes on only while the last ask succeeded without bringing sizes. If they come with the first
  // reply there is no pause; at worst there are 241 asks, the listing and 240 Hashing asks, before
  // the run gives up.
  for (int waits = 0; r && !*r; ++waits) {
    if (waits >= MAX_WAITS) {
      co_return fail(JoinError::refused("the host is still waiting for another machine to say what it holds"));
    }
    // A pause supplied by the caller replaces the half second; here it comes from hashing_pause in
    // the shared state.
    if (pause) {
      auto paused = pause();
      co_await std::move(paused);
    } else {
      co_await half_second();
    }
    network::Ask again{network::Ask::Hashing{session->decision(), machine}};
    r = co_await ask_for_sizes(*session, std::move(again));
  }
  if (!r) co_return fail(r.error());
  co_return std::move(**r);
}

// The session and the survey are taken by value so that the coroutine's frame owns them while it
// is suspended.
asio::awaitable<Result<network::Collapsed, JoinError>> send_survey(std::shared_ptr<joining::JoinedSession> session,
                                                                   network::Manifest survey) {
  network::Ask surveyed{network::Ask::Surveyed{session->decision(), std::move(survey)}};
  auto reply = co_await ask(*session, std::move(surveyed));
  if (!reply) co_return fail(reply.error());
  if (auto* g = std::get_if<network::Reply::Gathered>(&reply->value)) co_return g->collapsed;
  if (auto* r = std::get_if<network::Reply::Refused>(&reply->value)) co_return fail(JoinError::refused(r->because));
  co_return fail(JoinError::unexpected("expected what the union came to, got " + network::show_reply(*reply)));
}

// The joined way: the folder goes to the host as listing, hashing while
// told to wait, and surveyed; this machine keeps its own record of it.
Answer contribute_joined(AppStates& states, GatheredState& gathered, std::shared_ptr<joining::JoinedSession> session,
                         const network::Instance& machine, const std::string& root, bool recursive) {
  const auto unexpected = [](std::string text) {
    return Answer::error(network::show_join_error(JoinError::unexpected(std::move(text))));
  };
  auto listing = run_blocking(states, "the survey", [&] { return ingest::survey_folder(root, machine, recursive); });
  if (!listing) return unexpected(listing.error());
  // A path that cannot be written into an ask stops the run before sending.
  if (auto written = network::check_paths(*listing); !written) return Answer::error(written.error());
  const auto executor = session->client->executor();
  // The listing is passed as a copy, because the hashing below reads it again.
  auto sizes = run_on(executor, sizes_from_host(session, *listing, gathered.hashing_pause));
  if (!sizes) return Answer::error(network::show_join_error(sizes.error()));
  auto survey = run_blocking(states, "the hashing",
                             [&] { return ingest::hash_entries_of_sizes(*listing, *sizes, hashing_parallelism()); });
  if (!survey) return unexpected(survey.error());
  // Also a copy: the survey is still needed for this machine's own record.
  auto collapsed = run_on(executor, send_survey(session, *survey));
  if (!collapsed) return Answer::error(network::show_join_error(collapsed.error()));
  // Reached only after the host has accepted the survey, so a refused or broken run leaves no
  // record here.
  record_held_files(gathered, survey->entries);
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    auto& g = gathered.gatherings[session->decision()];
    (void)net::record_survey(g, std::move(*survey));
    net::CorpusView view = net::build_corpus_view(g, true);
    // The figure comes from the host's reply and replaces the local one, because the host worked
    // it out over the whole union.
    view.collapsed = *collapsed;
    return Answer::value(net::write_corpus_view(view));
  } catch (const network::PoisonedLock&) {
    return Answer::error(std::string(POISONED));
  }
}

// Surveys a folder and adds it to the decision. A joined decision goes through the host; otherwise
// the folder is hashed now if the sizes are settled, or kept waiting, and the current view is
// answered either way.
Answer add_local_folder(AppStates& states, const Args& args) {
  auto decision = args.text("decision");
  if (!decision) return Answer::error(decision.error());
  auto path = args.text("path");
  if (!path) return Answer::error(path.error());
  auto recursive = args.boolean("recursive");
  if (!recursive) return Answer::error(recursive.error());
  GatheredState* gathered = states.state<GatheredState>();
  if (gathered == nullptr) return Answer::error(unregistered_state("state", args.command()));
  Named* named = states.state<Named>();
  if (named == nullptr) return Answer::error(unregistered_state("instance", args.command()));

  const network::Instance machine = current_instance(*named);
  if (machine.name.empty()) return Answer::error("this installation needs a name, so a file can be traced back to it");
  if (auto session = joined_session(*gathered, *decision)) {
    return contribute_joined(states, *gathered, std::move(session), machine, *path, *recursive);
  }

  auto listing = run_blocking(states, "the survey", [&] { return ingest::survey_folder(*path, machine, *recursive); });
  if (!listing) return Answer::error(listing.error());
  std::optional<net::SizeSet> sizes;
  try {
    std::lock_guard hold(gathered->gatherings_lock);
    auto& g = gathered->gatherings[*decision];
    // The listing goes in before the sizes are asked for, so this folder's own files count towards
    // them.
    net::record_listing(g, *listing);
    sizes = net::sizes_for_machine(g, machine.id);
  } catch (const network::PoisonedLock&) {
    return Answer::error(std::string(POISONED));
  }
  if (sizes) {
    auto survey = run_blocking(states, "the hashing",
                               [&] { return ingest::hash_entries_of_sizes(*listing, *sizes, hashing_parallelism()); });
    if (!survey) return Answer::error(survey.error());
    record_held_files(*gathered, survey->entries);
    try {
      std::lock_guard hold(gathered->gatherings_lock);
      // Looked up again, since the earlier reference was only good under the earlier hold of the
      // lock.
      auto& g = gathered->gatherings[*decision];
      (void)net::record_survey(g, std::move(*survey));
      return Answer::value(net::write_corpus_view(net::build_corpus_view(g, false)));
    } catch (const network::PoisonedLock&) {
      return Answer::error(std::string(POISONED));
    }
  }
  try {
    std::lock_guard hold(gathered->waiting_lock);
    // Keyed by root, so adding the same folder again while it waits replaces the older listing
    // instead of queueing it twice.
    gathered->waiting_folders[*decision].insert_or_assign(listing->root, *listing);
  } catch (const network::PoisonedLock&) {
    // The folder is not kept waiting; the view is answered.
  }
  try {
    std::lock_guard hold(gathered->gatherings_lock);
    return Answer::value(
        net::write_corpus_view(net::build_corpus_view(gathered->gatherings[*decision], false)));
  } catch (const network::PoisonedLock&) {
    return Answer::error(std::string(POISONED));
  }
}

}  // namespace

// Runs as a task because the handler blocks on disk work and, when joined, on the host for
// minutes.
std::vector<CommandRow> folder_rows() { return {CommandRow{"add_local_folder", Runs::task, add_local_folder}}; }

}  // namespace kestrabel::core::gathering
