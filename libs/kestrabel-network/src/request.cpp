/*
 * Writes a Request as JSON, reads it back, and tells roughly whether a text could be one. Writing
 * is done by hand while reading goes through request_form, so a change of fields has to be made in
 * both.
 */
#include "kestrabel/network/request.hpp"

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::network {

namespace {

using json::field;
using json::Presence;

const json::RecordForm<Request>& request_form() {
  static const auto form =
      json::RecordForm<Request>::record("Request", {
                                                       field<&Request::decision>("decision"),
                                                       field<&Request::judge>("judge"),
                                                       field<&Request::instance>("instance"),
                                                       field<&Request::nonce>("nonce"),
                                                       field<&Request::previous>("previous", Presence::optional),
                                                   });
  return form;
}

}  // namespace

std::string write_request(const Request& request) {
  json::Writer w;
  w.begin_object();
  w.member("decision", request.decision);
  w.member("judge", request.judge);
  w.key("instance");
  if (request.instance) {
    w.write(*request.instance);
  } else {
    w.null();
  }
  w.member("nonce", request.nonce);
  // An empty previous is left out altogether, whereas an empty instance above is written as null.
  if (request.previous) w.member("previous", *request.previous);
  w.end_object();
  return w.take();
}

json::Read<Request> read_request(std::string_view text) {
  // "instance" is required but may be null: an optional field read as
  // required.
  return json::read_body_with(text, [](json::Source& src) -> json::Read<Request> {
    // The whole value is read first so that a missing "instance" can be told from a null one; the
    // record is then read from that value.
    KESTRABEL_TRY(json::Value value, src.read_value());
    if (value.is_object() && value.find("instance") == nullptr) {
      return fail(json::Error::missing_field("instance"));
    }
    json::ValueSource inner(value, src.options());
    return json::read_record(inner, request_form());
  });
}

// Looks only at the outer shape: an object or [] passes, [1] and unparsable text do not, and
// read_request may still fail on what passes.
bool is_enquiry(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return false;
  return value->is_object() || (value->is_array() && value->as_array().empty());
}

}  // namespace kestrabel::network
