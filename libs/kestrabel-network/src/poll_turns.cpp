/*
 * Once a thread has been switched out involuntarily since its last call, may_poll refuses
 * kRestingWaits calls, this one included; each thread counts separately.
 */
#include "kestrabel/network/poll_turns.hpp"

#include <sys/resource.h>

namespace kestrabel::network {

bool may_poll() {
  thread_local long seen = -1;
  thread_local int resting = 0;
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return false;
  if (seen >= 0 && usage.ru_nivcsw != seen) resting = kRestingWaits;
  seen = usage.ru_nivcsw;
  if (resting == 0) return true;
  --resting;
  return false;
}

}  // namespace kestrabel::network
