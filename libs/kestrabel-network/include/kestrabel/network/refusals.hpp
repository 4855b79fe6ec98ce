/*
 * Each refusal is a fixed compile-time text with a name for the code that sends it, and the same
 * texts are gathered in one array for the code that has to recognise them, so rewording one
 * changes both sides of this build but not a peer built with the earlier wording.
 */
#pragma once

#include <array>
#include <string_view>

#include "kestrabel/network/step.hpp"

// The host's refusal sentences: the `because` of Stepped refused and of the
// /ask route's Reply refused. A joiner keeps a host's sentence only when it
// is one of these, byte for byte.
namespace kestrabel::network::refusals {

// Taken from version_sentence instead of being spelled again, so the two cannot drift apart.
inline constexpr std::string_view version = version_sentence;
// The two literals join into one sentence; the space ending the first keeps "read out" from
// becoming "readout".
inline constexpr std::string_view wrong_code =
    "that pairing code is not the one on the host's screen. Codes are replaced through the day, so read "
    "out the one showing now";
inline constexpr std::string_view full = "this host has as many requests open as it can hold. Try again in a moment";
inline constexpr std::string_view paired_only = "this host answers the network only over a paired connection";
inline constexpr std::string_view pair_first = "pair first: this host does not know you";
inline constexpr std::string_view not_this_connection =
    "that message was not sealed by the machine this connection is with";
inline constexpr std::string_view too_slow = "that request took too long to arrive";
inline constexpr std::string_view too_large = "that request is larger than this host accepts from this connection";
inline constexpr std::string_view not_an_ask = "that is not an ask this host understands";
inline constexpr std::string_view not_open = "that exchange is not open, so joining has to start again";
inline constexpr std::string_view not_offering = "this host is not offering that decision";
inline constexpr std::string_view gone = "that request is no longer waiting: it may have run out of time";
inline constexpr std::string_view nothing_offered = "nothing has been offered on that exchange";
inline constexpr std::string_view not_confirmed = "the person hosting did not confirm that request";
// Says "that decision" and "this judge's name" without filling either in: inserted values would
// make the text equal no entry of known.
inline constexpr std::string_view name_taken =
    "somebody is already joined to that decision under this judge's name. Try again once they have left";

// A new sentence must be added here too, and the count raised with it: 16 entries in an array of
// 15 do not compile, while a count of 16 with 15 entries leaves an empty view that would match an
// empty sentence.
inline constexpr std::array<std::string_view, 15> known = {
    version,    wrong_code, full,         paired_only, pair_first,      not_this_connection, too_slow,   too_large,
    not_an_ask, not_open,   not_offering, gone,        nothing_offered, not_confirmed,       name_taken,
};

}  // namespace kestrabel::network::refusals
