/*
 * Writes message heads into a single string: each function builds its start line, then
 * append_fields adds the fields and the closing blank line. No field is supplied here, so framing
 * such as Content-Length must be set on the message beforehand.
 */
#include "http_head.hpp"

namespace kestrabel::network {

namespace {

void append_fields(std::string& head, const http::fields& fields) {
  for (const auto& field : fields) {
    head.append(field.name_string().data(), field.name_string().size());
    head += ": ";
    head.append(field.value().data(), field.value().size());
    head += "\r\n";
  }
  head += "\r\n";
}

// Beast holds HTTP/1.0 as 10 and HTTP/1.1 as 11; any number but 10 is written as 1.1.
std::string_view version_text(unsigned version) { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

}  // namespace

std::string request_head(const http::request<http::string_body>& request) {
  std::string head;
  head.reserve(256);
  head.append(request.method_string().data(), request.method_string().size());
  head += ' ';
  head.append(request.target().data(), request.target().size());
  head += ' ';
  head += version_text(request.version());
  head += "\r\n";
  append_fields(head, request.base());
  return head;
}

std::string response_head(const http::response<http::string_body>& response) {
  std::string head;
  head.reserve(256);
  head += version_text(response.version());
  head += ' ';
  head += std::to_string(response.result_int());
  head += ' ';
  // A response without a reason of its own gets the standard phrase, so 404 yields "Not Found".
  const auto reason = response.reason().empty() ? http::obsolete_reason(response.result()) : response.reason();
  head.append(reason.data(), reason.size());
  head += "\r\n";
  append_fields(head, response.base());
  return head;
}

}  // namespace kestrabel::network
