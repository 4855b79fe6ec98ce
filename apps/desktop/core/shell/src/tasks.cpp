/*
 * Runs jobs on a detached thread or directly in the caller, and reports false when a job was not
 * started.
 */
#include "kestrabel/shell/tasks.hpp"

#include <system_error>
#include <thread>

namespace kestrabel::shell {

bool ThreadTasks::run(std::function<void()> job) {
  try {
    std::thread(std::move(job)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool InlineTasks::run(std::function<void()> job) {
  if (refuse_) return false;
  job();
  return true;
}

}  // namespace kestrabel::shell
