#pragma once

// The update check's HTTPS client: one GET of one address with no query and
// no extra headers, user agent "Kestrabel", https only, at most 3
// redirects, 6 s to connect and 12 s for the whole request, no proxy; the
// body read as UTF-8 text of at most 10 MiB.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::shell {

// A reply: the HTTP status and the body. A body that could not be read
// (over the cap, not UTF-8, broken off) is empty for a success status; for
// any other status the whole request is a failure.
struct FetchReply {
  long status = 0;
  std::string body;
  bool operator==(const FetchReply&) const = default;
};

// No reply: the failure's description.
using Fetched = Result<FetchReply>;

class UpdateFetcher {
 public:
  virtual ~UpdateFetcher() = default;
  virtual Fetched get(const std::string& url) = 0;
};

inline constexpr std::size_t kBodyCap = 10 * 1024 * 1024;

struct CurlSettings {
  long connect_timeout_seconds = 6;
  long total_timeout_seconds = 12;
  long max_redirects = 3;
  // A certificate authority file in place of the system's (test builds).
  std::optional<std::string> ca_file;
};

// libcurl, with the limits above.
class CurlFetcher final : public UpdateFetcher {
 public:
  explicit CurlFetcher(CurlSettings settings = {});
  Fetched get(const std::string& url) override;

 private:
  CurlSettings settings_;
};

// Answers from a script, one entry per request (the last one repeats), and
// records every address asked for.
class FakeFetcher final : public UpdateFetcher {
 public:
  explicit FakeFetcher(std::vector<Fetched> answers = {});
  Fetched get(const std::string& url) override;
  void answer(Fetched answer);
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fetched> answers_;
  std::size_t next_ = 0;
  std::vector<std::string> requests_;
};

}  // namespace kestrabel::shell
