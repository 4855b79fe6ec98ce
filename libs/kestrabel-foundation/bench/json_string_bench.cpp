// The JSON reader and writer on one long string (material in base64 is one
// such string), beside memcpy of the same bytes as the floor.

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::json {
namespace {

std::string base64_like(std::size_t n) {
  constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(n, 'A');
  for (std::size_t i = 0; i < n; ++i) text[i] = kSymbols[(i * 2654435761u >> 7) & 63];
  return text;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string text = base64_like(static_cast<std::size_t>(state.range(0)));
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(1 << 20);

void BM_ReadLongString(benchmark::State& state) {
  const std::string json = "\"" + base64_like(static_cast<std::size_t>(state.range(0))) + "\"";
  for (auto _ : state) benchmark::DoNotOptimize(parse(json));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadLongString)->Arg(1 << 20);

void BM_WriteLongString(benchmark::State& state) {
  const std::string text = base64_like(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Writer w;
    w.string(text);
    benchmark::DoNotOptimize(w.take());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteLongString)->Arg(1 << 20);

// Rows of a record file as a provenance's context holds them: a line break
// to escape every 19 bytes.
void BM_WriteLinesString(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i) {
    text += "Desk " + std::to_string(i % 1000) + ",1" + std::to_string(i % 100) + " EUR,oak\n";
  }
  text.resize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Writer w;
    w.string(text);
    benchmark::DoNotOptimize(w.take());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteLinesString)->Arg(1 << 20);

}  // namespace
}  // namespace kestrabel::json
