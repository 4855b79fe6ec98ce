#pragma once

// The head of a message as Beast's serializer writes it: the start line,
// then every field as stored, in order, then the blank line. Written here
// because the serializer costs more than the rest of a small ask; the body
// goes out beside it in the same gather write.

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http_names.hpp"

namespace kestrabel::network {

std::string request_head(const http::request<http::string_body>& request);
std::string response_head(const http::response<http::string_body>& response);

}  // namespace kestrabel::network
