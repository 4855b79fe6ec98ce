// kestrabel-json-probe TYPE [--stored|--operation|--debug]
//
// Reads one JSON text on standard input as the type TYPE and prints one
// line: {"ok":<the value written back>} or {"err":"<refusal>"}.
// Record types: --stored (the default) reads as a workspace column does;
// --operation as a payload inside an operation record. Command is always read
// as a stored command text.
// Wire types (Ask, Step, Reply, Stepped and their records) are read as the
// wire reads them; --debug prints a reply's one-line debug text instead.

#include <cstdio>
#include <string>
#include <string_view>

#include "kestrabel/network/probe_wire.hpp"
#include "kestrabel/records/probe.hpp"

namespace {

int usage() {
  std::string text =
      "usage: kestrabel-json-probe TYPE [--stored|--operation] < record.json\n"
      "       kestrabel-json-probe WIRE-TYPE [--debug] < message.json\n"
      "record types:";
  for (std::string_view name : kestrabel::records::probe_type_names()) {
    text += ' ';
    text += name;
  }
  text += "\nwire types:";
  for (std::string_view name : kestrabel::network::probe_wire_type_names()) {
    text += ' ';
    text += name;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  kestrabel::records::ReadMode mode = kestrabel::records::ReadMode::stored;
  bool debug = false;
  if (argc == 3) {
    const std::string_view flag = argv[2];
    if (flag == "--operation") {
      mode = kestrabel::records::ReadMode::operation;
    } else if (flag == "--debug") {
      debug = true;
    } else if (flag != "--stored") {
      return usage();
    }
  }
  std::string input;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, got);
  auto line = kestrabel::network::probe_wire(argv[1], input, debug);
  if (!line) {
    if (debug) return usage();
    line = kestrabel::records::probe_record(argv[1], mode, input);
  }
  if (!line) return usage();
  std::fwrite(line->data(), 1, line->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
