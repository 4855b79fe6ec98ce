// kestrabel-structured FILE [--candidates DECISION]: one record file read as
// an import reads it, printed as one JSON line.

#include <cstdio>
#include <string>
#include <string_view>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/records/interpreted.hpp"
#include "kestrabel/records/source_block.hpp"

namespace {

using namespace kestrabel;
using namespace kestrabel::core::importing;

// Values and spans are two separate objects keyed by field name, and a span is written as a
// two-number array: 4 and 9 under "name" become "name":[4,9]. The writer is filled in output
// order, so each key must be followed by its value and each begin closed by its end.
void write_records(json::Writer& w, const StructuredRecords& records) {
  w.begin_object();
  w.member("path", path_text(records.path));
  w.member("fields", records.fields);
  w.member("text", records.text);
  w.key("records");
  w.begin_array();
  for (const auto& r : records.records) {
    w.begin_object();
    w.member("row", r.row);
    w.member("start", r.start);
    w.member("end", r.end);
    w.member("line_start", r.line_start);
    w.member("line_end", r.line_end);
    w.member("source", r.source);
    w.key("values");
    w.begin_object();
    for (const auto& [field, value] : r.values) w.member(field, value);
    w.end_object();
    w.key("spans");
    w.begin_object();
    for (const auto& [field, span] : r.spans) {
      w.key(field);
      w.begin_array();
      w.unsigned_integer(span.first);
      w.unsigned_integer(span.second);
      w.end_array();
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// No pairs still gives a valid result, the empty array.
void write_candidates(json::Writer& w, const std::vector<FolderRecord>& pairs) {
  w.begin_array();
  for (const auto& p : pairs) {
    w.begin_object();
    w.member("block", p.block);
    w.member("title", p.candidate.title);
    w.member("content", p.candidate.content);
    w.member("attributes", p.candidate.attributes);
    w.end_object();
  }
  w.end_array();
}

// Wraps a result as {"ok":...} or {"err":"..."} on standard output and returns the exit status, 0
// or 1. The body must already be JSON, because raw() puts it in as it stands, while the error goes
// in as a string member.
int answer(const Result<std::string>& body) {
  json::Writer w;
  w.begin_object();
  if (body) {
    w.key("ok");
    w.raw(body.value());
  } else {
    w.member("err", body.error());
  }
  w.end_object();
  std::string line = w.take();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  return body ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[2] is looked at only when there are four arguments. --candidates without a decision makes
  // three and ends with status 2, apart from the 1 of a file that could not be read.
  if (!(argc == 2 || (argc == 4 && std::string_view(argv[2]) == "--candidates"))) {
    std::fputs("usage: kestrabel-structured FILE [--candidates DECISION]\n", stderr);
    return 2;
  }
  std::filesystem::path file = argv[1];
  if (argc == 4) {
    auto pairs = read_folder_record_file(file, argv[3]);
    // The error is wrapped anew because answer() takes a Result of a string, not of pairs.
    if (!pairs) return answer(fail(pairs.error()));
    json::Writer w;
    write_candidates(w, pairs.value());
    return answer(w.take());
  }
  auto records = read_structured_file(file);
  if (!records) return answer(fail(records.error()));
  json::Writer w;
  write_records(w, records.value());
  return answer(w.take());
}
