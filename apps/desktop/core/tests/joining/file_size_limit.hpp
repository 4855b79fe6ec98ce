#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace kestrabel::core::testing {

// Limits the size of any file this process writes, for one scope: a write
// beyond it fails with EFBIG (the signal it would raise is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

}  // namespace kestrabel::core::testing

namespace kestrabel::core::joining::testing {
using kestrabel::core::testing::FileSizeLimit;
}  // namespace kestrabel::core::joining::testing
