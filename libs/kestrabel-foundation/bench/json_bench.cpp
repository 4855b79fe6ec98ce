// Parse and write throughput of the JSON reader and writer on a document of
// about one megabyte: records with strings (some escaped), integers, floats,
// lists and nested objects.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::json {
namespace {

// One record with a member for each kind of value to be measured. The last one is a free JSON
// tree, so the typed reader has to handle unstructured parts as well.
struct Row {
  std::string id;
  std::string title;
  std::uint64_t count = 0;
  double score = 0;
  std::vector<std::string> tags;
  Value extra;
};

// The form is built on the first call and lives until the program ends, so the returned reference
// stays valid and later reads and writes do not pay for building it. Only the tags may be absent
// from the input.
const RecordForm<Row>& row_form() {
  static const auto form = RecordForm<Row>::record(
      "Row", {
                 field<&Row::id>("id"),
                 field<&Row::title>("title"),
                 field<&Row::count>("count"),
                 field<&Row::score>("score"),
                 field<&Row::tags>("tags", Presence::defaulted),
                 field<&Row::extra>("extra"),
             });
  return form;
}

}  // namespace

// Lets the generic reader and writer handle Row. A specialization has to stand in the namespace of
// its template, so the unnamed namespace is closed around it, and it must come before the first
// code that reads or writes rows.
template <>
struct Codec<Row> {
  static Read<Row> read(Source& s) { return read_record(s, row_form()); }
  static void write(Writer& w, const Row& r) { write_record(w, row_form(), r); }
};

namespace {

std::vector<Row> make_rows() {
  std::vector<Row> rows;
  std::size_t bytes = 0;
  // The size is an estimate of 200 bytes a row, not a measurement, so the loop ends after
  // 1,000,000 / 200 = 5000 rows.
  for (std::uint64_t i = 0; bytes < 1'000'000; ++i) {
    Row r;
    r.id = "cand-0b5c" + std::to_string(i * 7919) + "-4e2a-9f1d-3c8e5a7b2d10";
    // The quotes and the tab have to be escaped in JSON, and the accented letter takes two bytes
    // in UTF-8.
    r.title = "Candidate \"" + std::to_string(i) + "\"\twith caf\xC3\xA9 and a long title line";
    r.count = i * 1'000'003;
    // Dividing by seven gives mostly fractions with many digits, which cost more to read and write
    // than short ones.
    r.score = static_cast<double>(i) / 7.0;
    r.tags = {"TEXT", "IMAGE", "tag-" + std::to_string(i % 13)};
    r.extra = Value(Object{{"width", Value(std::uint64_t{1920})},
                           {"ratio", Value(1.7777)},
                           {"notes", Value(Array{Value("a"), Value(nullptr), Value(true)})}});
    rows.push_back(std::move(r));
    bytes += 200;
  }
  return rows;
}

// Made once and shared by the benchmarks that read. They fetch it before their timed loops, so
// building the text is not measured.
const std::string& document() {
  static const std::string text = to_json(make_rows());
  return text;
}

void BM_ParseTree(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseTree);

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // Goes straight to typed rows through the codec above, over the same text as the tree
    // benchmark, so the two rates can be compared.
    auto rows = read_body<std::vector<Row>>(text);
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadRecords);

void BM_WriteRecords(benchmark::State& state) {
  const std::vector<Row> rows = make_rows();
  // Holds the length of the last text written. The rows do not change, so each pass writes the
  // same amount and one length serves for all of them.
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = to_json(rows);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_WriteRecords);

void BM_WriteTree(benchmark::State& state) {
  // The tree is parsed before the loop, so only writing it is timed.
  const Value tree = *parse(document());
  std::size_t size = 0;
  for (auto _ : state) {
    Writer w;
    w.value(tree);
    size = w.text().size();
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_WriteTree);

}  // namespace
}  // namespace kestrabel::json

BENCHMARK_MAIN();
