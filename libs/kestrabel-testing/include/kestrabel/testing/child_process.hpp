#pragma once

// A program of the tests run as a child process: bytes in, lines out, its
// error stream kept (or discarded) and its exit status read. Every wait is
// on the child's own pipes or its exit, bounded by a deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace kestrabel::testing {

struct ChildOptions {
  // None: this process's own environment.
  std::optional<std::vector<std::string>> environment;
  // False: the child's standard error goes to /dev/null.
  bool keep_errors = true;
  // Sent to the child when the test process dies (0: none), so that a
  // server left by a failed test does not run on.
  int end_signal = 0;
};

class ChildProcess {
 public:
  using milliseconds = std::chrono::milliseconds;
  static constexpr milliseconds kWait{20'000};

  explicit ChildProcess(std::vector<std::string> args, ChildOptions options = {}) {
    int in[2], out[2], err[2] = {-1, -1};
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    if (options.keep_errors) {
      EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    } else {
      err[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
      for (auto& e : *options.environment) envp.push_back(e.data());
      envp.push_back(nullptr);
    }
    char** const env = options.environment ? envp.data() : environ;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (options.end_signal != 0) {
        ::prctl(PR_SET_PDEATHSIG, options.end_signal);
        if (::getppid() != parent) ::_exit(127);  // the test process is already gone
      }
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(argv[0], argv.data(), env);
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "fork failed";
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (pid_ > 0) exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // The input closed, the child is given two seconds to end, then killed.
  ~ChildProcess() {
    close_input();
    if (pid_ > 0 && !exited(milliseconds(2'000))) {
      ::kill(pid_, SIGKILL);
      exited(kWait);
    }
    for (int fd : {out_, err_, exit_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's standard input; false when it is
  // closed.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of output (without its line feed) within `wait`; none
  // when the output ends or the time runs out.
  std::optional<std::string> line(milliseconds wait = kWait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
      }
      if (!read_output(until)) return std::nullopt;
    }
  }
  // Everything still to come on standard output, until it closes.
  std::string rest(milliseconds wait = kWait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (read_output(until)) {
    }
    return std::exchange(pending_, {});
  }
  // All the child has written to standard output so far.
  const std::string& seen() const { return seen_; }
  // What the child has written to standard error and not yet been read
  // here; empty when the errors are discarded.
  std::string errors() {
    std::string all;
    if (err_ < 0) return all;
    char buf[4096];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }

  // The exit status (128 + the signal for a child killed by one), waiting
  // at most `wait`; -1 if it has not exited.
  int exit_status(milliseconds wait = kWait) {
    if (!exited(wait)) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  void signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  void kill() {
    signal(SIGKILL);
    exit_status();
  }

 private:
  // Reads what is there within the deadline; false at the end of the
  // output or when the time is up.
  bool read_output(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= milliseconds(0)) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Whether the child has exited, waiting at most `wait` for it.
  bool exited(milliseconds wait) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    if (exit_fd_ >= 0) {
      pollfd p{exit_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    }
    int status = 0;
    // Without a process descriptor (an old kernel) this waits for the exit.
    if (::waitpid(pid_, &status, exit_fd_ >= 0 ? WNOHANG : 0) != pid_) return false;
    status_ = status;
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, exit_fd_ = -1;
  std::string pending_;
  std::string seen_;
  std::optional<int> status_;
};

}  // namespace kestrabel::testing
