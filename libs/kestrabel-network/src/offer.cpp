/*
 * Converts lists of offers to and from JSON. One record form names the three members, and the
 * codec both reads and writes through it, so the two directions agree on the names; write_offers
 * and read_offers handle the whole array.
 */
#include "kestrabel/network/offer.hpp"

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::network {

namespace {
const json::RecordForm<Offer>& offer_form() {
  // Built on first use and shared from then on; C++ makes the initialisation of a local static
  // thread-safe.
  static const auto form = json::RecordForm<Offer>::record("Offer", {
                                                                        json::field<&Offer::decision>("decision"),
                                                                        json::field<&Offer::name>("name"),
                                                                        json::field<&Offer::candidates>("candidates"),
                                                                    });
  return form;
}
}  // namespace

std::string write_offers(const std::vector<Offer>& offers) {
  json::Writer w;
  w.write(offers);
  return w.take();
}

json::Read<std::vector<Offer>> read_offers(std::string_view text) { return json::read_body<std::vector<Offer>>(text); }

}  // namespace kestrabel::network

namespace kestrabel::json {
Read<network::Offer> Codec<network::Offer>::read(Source& src) { return read_record(src, network::offer_form()); }
void Codec<network::Offer>::write(Writer& w, const network::Offer& offer) {
  write_record(w, network::offer_form(), offer);
}
}  // namespace kestrabel::json
