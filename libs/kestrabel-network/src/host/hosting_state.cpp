#include "kestrabel/network/host/hosting_state.hpp"

namespace kestrabel::network {

HostingState::HostingState(std::shared_ptr<HostingPart> part, HostConfig cfg, const Clock& clk)
    : config(cfg), hosting(std::move(part)), clock(clk), pairing_code(new_pairing_code(clk)) {}

}  // namespace kestrabel::network
