// kestrabel-json-probe TYPE [--stored|--operation]
//
// Reads one JSON text on standard input as the record type TYPE and prints
// one line: {"ok":<the record written back>} or {"err":"<refusal>"}.
// --stored (the default) reads as a workspace column does; --operation as a
// payload inside an operation record. Command is always read as a stored
// command text.
//
// The types are those of kestrabel::records::probe_record; a library above
// adds its message types with records::probe_line<T> and a lookup of its own
// tried after it.

#include <cstdio>
#include <string>
#include <string_view>

#include "kestrabel/records/probe.hpp"

namespace {

int usage() {
  std::string text = "usage: kestrabel-json-probe TYPE [--stored|--operation] < record.json\ntypes:";
  for (std::string_view name : kestrabel::records::probe_type_names()) {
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
  if (argc == 3) {
    const std::string_view flag = argv[2];
    if (flag == "--operation") {
      mode = kestrabel::records::ReadMode::operation;
    } else if (flag != "--stored") {
      return usage();
    }
  }
  std::string input;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, got);
  const auto line = kestrabel::records::probe_record(argv[1], mode, input);
  if (!line) return usage();
  std::fwrite(line->data(), 1, line->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
