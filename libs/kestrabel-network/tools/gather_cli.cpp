// kestrabel-gather-cli: one decision's gathering state driven by a script of
// steps, for trying the union of surveys by hand and in tests.
//
// Reads {"steps":[…]} from standard input, each step one of
//   {"promise":NAME}     a promise for a machine by name
//   {"turn_up":Instance} expect_instance
//   {"listing":Manifest} record_listing
//   {"sizes_for":ID}     sizes_for_machine
//   {"survey":Manifest}  record_survey
//   {"let_go":KEY}       stop_awaiting_machine
// and writes one line per step:
//   {"result":R,"sizes_to_hash":[…] or null,"view":CorpusView}
// R is the sizes (or null) of sizes_for, the totals of survey, else null;
// the view is built with elsewhere false. Bad input: a line on standard
// error, exit 2.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/gathering/gathering_state.hpp"

namespace {

using namespace kestrabel;
using namespace kestrabel::network;
using namespace kestrabel::network::gathering;

int bad(const std::string& why) {
  std::fprintf(stderr, "kestrabel-gather-cli: %s\n", why.c_str());
  return 2;
}

void write_sizes(json::Writer& w, const std::optional<SizeSet>& sizes) {
  if (!sizes) {
    w.null();
    return;
  }
  w.begin_array();
  for (auto s : *sizes) w.unsigned_integer(s);
  w.end_array();
}

template <class T>
std::optional<T> read_as(const json::Value& v) {
  json::Writer w;
  w.value(v);
  auto read = json::read_body<T>(w.text());
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

int main() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto parsed = json::parse(input);
  if (!parsed) return bad("the input is not JSON");
  const json::Value* steps = parsed->is_object() ? parsed->find("steps") : nullptr;
  if (steps == nullptr || !steps->is_array()) return bad("expected {\"steps\":[…]}");
  GatheringState g;
  for (const auto& step : steps->as_array()) {
    if (!step.is_object() || step.as_object().size() != 1) return bad("a step is an object with one member");
    const auto& [name, value] = step.as_object().front();
    json::Writer out;
    out.begin_object();
    out.key("result");
    if (name == "promise" && value.is_string()) {
      expect_promise(g, value.as_string());
      out.null();
    } else if (name == "turn_up") {
      auto instance = read_as<Instance>(value);
      if (!instance) return bad("turn_up takes an Instance");
      expect_instance(g, *instance);
      out.null();
    } else if (name == "listing" || name == "survey") {
      auto manifest = read_as<Manifest>(value);
      if (!manifest) return bad(std::string(name) + " takes a Manifest");
      if (name == "listing") {
        record_listing(g, std::move(*manifest));
        out.null();
      } else {
        out.write(record_survey(g, std::move(*manifest)));
      }
    } else if (name == "sizes_for" && value.is_string()) {
      write_sizes(out, sizes_for_machine(g, value.as_string()));
    } else if (name == "let_go" && value.is_string()) {
      stop_awaiting_machine(g, value.as_string());
      out.null();
    } else {
      return bad("unknown step " + std::string(name));
    }
    out.key("sizes_to_hash");
    write_sizes(out, sizes_to_hash(g));
    out.key("view");
    out.raw(write_corpus_view(build_corpus_view(g, false)));
    out.end_object();
    std::puts(out.text().c_str());
  }
  return 0;
}
