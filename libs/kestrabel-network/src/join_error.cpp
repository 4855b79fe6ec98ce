/*
 * Turns a JoinError into one readable sentence: a lead-in chosen by its kind, followed by the
 * error's own text.
 */
#include "kestrabel/network/join_error.hpp"

namespace kestrabel::network {

std::string show_join_error(const JoinError& error) {
  switch (error.kind) {
    case JoinErrorKind::Refused:
      return "the host refused: " + error.text;
    case JoinErrorKind::Unreachable:
      return "could not reach the host: " + error.text;
    // Both kinds share the wording after the switch.
    case JoinErrorKind::Unexpected:
    case JoinErrorKind::TooLong:
      break;
  }
  return "the host said something unexpected: " + error.text;
}

}  // namespace kestrabel::network
