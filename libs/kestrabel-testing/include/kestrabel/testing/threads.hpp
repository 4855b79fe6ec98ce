#pragma once

// What the kernel says of a thread of this process, for a test that must
// know another thread has reached a wait before it acts.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace kestrabel::testing {

// Whether thread `tid` of this process is blocked (state S in its stat
// line: a futex, a condition variable, a read that waits).
inline bool thread_blocked(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto name_end = line.rfind(')');  // the name may hold spaces and ')'
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

}  // namespace kestrabel::testing
