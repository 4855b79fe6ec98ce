#pragma once

// The blocking pool as far as the shell needs it: run one job off the main
// thread. ThreadTasks starts a thread per job; InlineTasks runs the job at
// once (tests), or refuses every job.

#include <functional>

namespace kestrabel::shell {

class Tasks {
 public:
  virtual ~Tasks() = default;
  // False when the job could not be started (it is then dropped).
  virtual bool run(std::function<void()> job) = 0;
};

class ThreadTasks final : public Tasks {
 public:
  bool run(std::function<void()> job) override;
};

class InlineTasks final : public Tasks {
 public:
  explicit InlineTasks(bool refuse = false) : refuse_(refuse) {}
  bool run(std::function<void()> job) override;

 private:
  bool refuse_;
};

}  // namespace kestrabel::shell
