#pragma once

#include <cstdint>
#include <string>

namespace kestrabel::network {

// The error value of the network conversation on both sides: a kind and an
// English sentence (lower case, no full stop). The host turns these into
// refusal texts; the joiner shows them through show_join_error.
enum class JoinErrorKind : std::uint8_t {
  Refused = 0,
  Unreachable = 1,
  Unexpected = 2,
  TooLong = 3,  // an Unexpected kept apart for an answer over the reading cap
};

struct JoinError {
  JoinErrorKind kind = JoinErrorKind::Unexpected;
  std::string text;

  static JoinError refused(std::string text) { return {JoinErrorKind::Refused, std::move(text)}; }
  static JoinError unreachable(std::string text) { return {JoinErrorKind::Unreachable, std::move(text)}; }
  static JoinError unexpected(std::string text) { return {JoinErrorKind::Unexpected, std::move(text)}; }
  static JoinError too_long(std::string text) { return {JoinErrorKind::TooLong, std::move(text)}; }

  friend bool operator==(const JoinError&, const JoinError&) = default;
};

// "the host refused: {}", "could not reach the host: {}" or "the host said
// something unexpected: {}" (the last for both unexpected kinds).
std::string show_join_error(const JoinError& error);

}  // namespace kestrabel::network
