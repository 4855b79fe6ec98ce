// libFuzzer target: any bytes as an mDNS packet from the link. Reading must
// never crash; a packet that reads writes again, reads back, and writes the
// same bytes a second time. The same bytes then reach a responder holding a
// service and a browse, as a query from port 5353, as one from another port
// and as an answer.

#include <cstdlib>
#include <memory>

#include "kestrabel/network/mdns/discovery.hpp"
#include "kestrabel/network/mdns/dns_message.hpp"
#include "mdns/engine.hpp"

using namespace kestrabel::network::mdns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  if (auto message = read_dns_message(packet)) {
    auto written = write_dns_message(*message);
    if (!written) std::abort();
    auto again = read_dns_message(*written);
    if (!again) std::abort();
    auto twice = write_dns_message(*again);
    if (!twice || *twice != *written) std::abort();
  }

  // A fresh responder each time, so that what one input leaves in the cache
  // does not slow every later one.
  Engine engine(7);
  (void)engine.add_service(host_service("ABCD1234", 40123), {boost::asio::ip::make_address("10.0.0.2")}, 0);
  engine.add_browse(SERVICE_TYPE, std::make_shared<EventStream>(), 0);
  engine.run(2000);
  engine.run(4000);
  const auto from = boost::asio::ip::make_address("10.0.0.9");
  engine.receive(packet, Peer{from, MDNS_PORT}, 5000);
  engine.receive(packet, Peer{from, 40000}, 5000);
  engine.run(5200);
  engine.run(200'000);
  (void)engine.take_outgoing();
  return 0;
}
