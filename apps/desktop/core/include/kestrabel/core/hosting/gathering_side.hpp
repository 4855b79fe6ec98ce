#pragma once

// The gathering side of the host: what the host hands to the gathering of
// its decisions' corpora, which gathering implements above hosting and
// registers. The host calls it with the store and desks locks released.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/records/instance.hpp"

namespace kestrabel::core::hosting {

class GatheringSide {
 public:
  virtual ~GatheringSide() = default;
  // The reply to a gathering ask (listing, hashing, surveyed, who_has,
  // peer), or any other ask handed back unchanged for the desks. `machine`:
  // the id of the Instance recorded with the asking judge's seat, none for
  // a judge seated without one.
  virtual std::variant<network::Reply, network::Ask> serve_corpus_ask(network::Ask ask,
                                                                      const std::optional<std::string>& machine) = 0;
  // A judge's machine sat down at the decision.
  virtual void machine_joined(const std::string& decision, const records::Instance& machine) = 0;
  // The decision is offered again with these machines seated.
  virtual void offer_reopened(const std::string& decision, const std::vector<records::Instance>& machines) = 0;
  // The decision's offer is withdrawn; these machines' judges sat there.
  virtual void offer_closed(const std::string& decision, const std::vector<std::string>& machines) = 0;
};

}  // namespace kestrabel::core::hosting
