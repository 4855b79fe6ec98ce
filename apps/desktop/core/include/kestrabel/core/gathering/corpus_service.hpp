#pragma once

// The host's answers to the five gathering asks of an admitted connection:
// listing, hashing, surveyed, who_has and peer. Every other ask comes back
// unchanged without a lock taken. Locks are never nested: the registry lock
// is released before the gathering lock, and that before the held-files
// lock and before any file is read.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kestrabel/core/gathering/gathered_state.hpp"
#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/reply.hpp"

namespace kestrabel::core::gathering {

inline constexpr std::size_t MAX_FOLDERS_PER_MACHINE = 32;
// The most of one file that Ask peer sends (136 MiB); a file of exactly this
// length is served.
inline constexpr std::uint64_t PEER_FILE_CAP = 142'606'336;

// `machine`: the id of the Instance recorded with the asking judge's seat,
// none for a judge seated without one.
std::variant<network::Reply, network::Ask> serve_corpus_ask(GatheredState& gathered, network::Ask ask,
                                                            const std::optional<std::string>& machine);

}  // namespace kestrabel::core::gathering
