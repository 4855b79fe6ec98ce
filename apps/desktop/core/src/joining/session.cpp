/*
 * Hands out the current joined session, ends it, remembers seat keys by base and sends asks to the
 * host. The session, lease, caches and keys each sit behind a lock of their own, taken one at a
 * time. Asks run to their end on the state's runtime, so the caller waits for the answer.
 */
#include "kestrabel/core/joining/session.hpp"

#include <system_error>

#include "kestrabel/core/joining/gathered_link.hpp"

namespace kestrabel::core::joining {

Result<std::shared_ptr<JoinedSession>> current_session(JoinedState& state) {
  KESTRABEL_TRY(auto held, state.session.lock());
  if (!*held) return fail(std::string(kNotJoined));
  return *held;
}

Result<void> end_joined_session(JoinedState& state, GatheredLink* gathered) {
  // Raised before anything is cleared: a fetch_material still running then finds another
  // generation and does not put its progress back, and open_joined_material stops before opening
  // the file.
  state.session_generation.fetch_add(1);
  std::shared_ptr<JoinedSession> session;
  std::optional<network::Lease> lease;
  {
    KESTRABEL_TRY(auto held, state.session.lock());
    session = std::move(*held);
    held->reset();
  }
  {
    KESTRABEL_TRY(auto held, state.current_lease.lock());
    lease = std::move(*held);
    // A moved-from optional still counts as holding a value, so only the reset makes later callers
    // see that no lease is held.
    held->reset();
  }
  {
    KESTRABEL_TRY(auto held, state.waiting_request.lock());
    held->reset();
  }
  {
    KESTRABEL_TRY(auto held, state.received_bytes.lock());
    *held = ReceivedBytes{};
  }
  {
    KESTRABEL_TRY(auto held, state.received_material.lock());
    held->clear();
  }
  {
    KESTRABEL_TRY(auto held, state.piece_progress.lock());
    held->clear();
  }
  {
    KESTRABEL_TRY(auto held, state.fetch_locks.lock());
    // A fetch under way keeps its own shared pointer to its lock, so clearing the map does not
    // destroy a mutex in use.
    held->clear();
  }
  std::optional<std::filesystem::path> folder;
  {
    KESTRABEL_TRY(auto held, state.received_folder.lock());
    folder = std::move(*held);
    held->reset();
  }
  if (folder) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
  }
  // Asked last, with the locks released, from the copies taken above. The result is dropped, so an
  // unreachable host does not stop the session from ending here.
  if (session && lease) (void)give_up_lease(state, *session, lease->id);
  if (session && gathered != nullptr) gathered->remove_joined(session->decision());
  return ok_result;
}

Result<std::optional<network::Secret32>> find_seat_key(JoinedState& state, std::string_view base) {
  KESTRABEL_TRY(auto held, state.seat_keys.lock());
  for (const auto& entry : *held) {
    if (entry.base == base) return std::optional<network::Secret32>(entry.key);
  }
  return std::optional<network::Secret32>();
}

Result<void> keep_seat_key(JoinedState& state, const std::string& base, const network::Secret32& key) {
  KESTRABEL_TRY(auto held, state.seat_keys.lock());
  std::erase_if(*held, [&](const SeatKey& entry) { return entry.base == base; });
  // The entry for the same base is already gone, so keeping a key again moves it to the back and
  // never pushes out another base's key. The front is the one kept longest ago.
  if (held->size() >= kSeatKeysKept) held->pop_front();
  held->push_back(SeatKey{base, key});
  return ok_result;
}

Result<network::Reply, network::JoinError> ask_host(JoinedState& state, const JoinedSession& session,
                                                    network::Ask ask) {
  return state.runtime.run(
      network::send_ask(session.link.base, session.link.token, *session.client, session.link.keys, std::move(ask)));
}

Result<void, network::JoinError> give_up_lease(JoinedState& state, const JoinedSession& session,
                                               const std::string& lease) {
  return state.runtime.run(network::send_ask_and_map(*session.client, session.link, lease));
}

}  // namespace kestrabel::core::joining
