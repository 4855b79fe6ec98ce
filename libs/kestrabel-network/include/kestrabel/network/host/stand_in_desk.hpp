#pragma once

// The stand-in hosting part of the tests and the host tool: each offered
// decision asks "which is better?" at version 1, and every ask is recorded.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/network/host/hosting_state.hpp"

namespace kestrabel::network {

class StandInDesk final : public HostingPart {
 public:
  explicit StandInDesk(std::vector<Offer> offers = {}) : offers_(std::move(offers)) {}
  std::optional<DeskQuestion> read_desk_question(std::string_view decision) override {
    for (const auto& o : offers_) {
      if (o.decision == decision) return DeskQuestion{"which is better?", 1};
    }
    return std::nullopt;
  }
  std::vector<Offer> list_offers() override { return offers_; }
  Reply answer_ask(Ask, const std::optional<AskIdentity>&) override { return Reply{Reply::Recorded{}}; }

 private:
  std::vector<Offer> offers_;
};

}  // namespace kestrabel::network
