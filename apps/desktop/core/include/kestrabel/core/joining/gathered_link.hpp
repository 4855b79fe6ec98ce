#pragma once

// What the joining side reads and changes of the gathering state: the files
// this machine holds by content hash, and the peer secrets and sessions of
// joined decisions. A poisoned lock there counts as nothing held, and a
// change that meets one is skipped.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/network/secret.hpp"

namespace kestrabel::core::joining {

struct JoinedSession;

class GatheredLink {
 public:
  virtual ~GatheredLink() = default;
  // The path of a file this machine holds with that content hash.
  virtual std::optional<std::string> held_file(std::string_view hash) = 0;
  // Admission: the peer secret (when any) and the session under the
  // decision, replacing earlier entries.
  virtual void add_joined(const std::string& decision, const std::optional<network::Secret32>& peer_secret,
                          std::shared_ptr<JoinedSession> session) = 0;
  // The session's end: both entries of the decision removed.
  virtual void remove_joined(const std::string& decision) = 0;
};

// The gathering state as plain maps: what a program without gathering, and
// the tests, use.
class PlainGathered final : public GatheredLink {
 public:
  std::optional<std::string> held_file(std::string_view hash) override;
  void add_joined(const std::string& decision, const std::optional<network::Secret32>& peer_secret,
                  std::shared_ptr<JoinedSession> session) override;
  void remove_joined(const std::string& decision) override;

  void hold_file(const std::string& hash, const std::string& path);
  bool has_session(const std::string& decision);
  bool has_peer_secret(const std::string& decision);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> held_;
  std::map<std::string, network::Secret32> peer_secrets_;
  std::map<std::string, std::shared_ptr<JoinedSession>> sessions_;
};

}  // namespace kestrabel::core::joining
