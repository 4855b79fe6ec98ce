// Costs of the per-message and per-pairing cryptography: sealing and opening
// asks of typical sizes, opening a counted ask, one whole SPAKE2 exchange
// with its key schedule.

#include <benchmark/benchmark.h>

#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/counted.hpp"
#include "kestrabel/network/host/pairing_step.hpp"
#include "kestrabel/network/labels.hpp"
#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/random.hpp"

namespace kestrabel::network {
namespace {

SessionKeys keys_towards(bool host) {
  Secret32 a, b, c;
  a.mutable_bytes()[0] = 1;
  b.mutable_bytes()[0] = 2;
  return host ? new_session(b, a, c) : new_session(a, b, c);
}

void BM_SealOpen(benchmark::State& state) {
  const SessionKeys joiner = keys_towards(false);
  const SessionKeys host = keys_towards(true);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto sealed = seal(joiner, plaintext);
    auto opened = open_sealed(host, *sealed);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealOpen)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_OpenCounted(benchmark::State& state) {
  const SessionKeys joiner = keys_towards(false);
  const SessionKeys host = keys_towards(true);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Sealed sealed = *seal(joiner, write_counted(Counted<>{++counter, json::Value(json::Object{
                                                                             {"ask", "next"}, {"decision", "dec-1"}})}));
    state.ResumeTiming();
    auto opened = open_counted(host, sealed);
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_OpenCounted);

void BM_PairingSchedule(benchmark::State& state) {
  for (auto _ : state) {
    std::array<std::uint8_t, 64> ra{}, rb{};
    fill_random(ra);
    fill_random(rb);
    Spake2Start a = spake2_start(Spake2Side::A, "K7Q2ZD", labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, ra);
    Spake2Start b = spake2_start(Spake2Side::B, "K7Q2ZD", labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, rb);
    auto kb = spake2_finish(std::move(b.state), a.message);
    auto ka = spake2_finish(std::move(a.state), b.message);
    const Secret32 number = random32();
    const Secret32 commitment = commit_number(b.message, number);
    benchmark::DoNotOptimize(derive_session_keys(*ka, a.message, b.message, commitment));
    benchmark::DoNotOptimize(derive_session_keys(*kb, a.message, b.message, commitment));
  }
}
BENCHMARK(BM_PairingSchedule);

// The host's side of one knock, from a fresh address each time so that the
// knock limiter never refuses; the admissions table fills to its 512 and then
// evicts, as a busy host's would.
class NoDesks final : public HostingPart {
 public:
  std::optional<DeskQuestion> read_desk_question(std::string_view) override { return std::nullopt; }
  std::vector<Offer> list_offers() override { return {}; }
  Reply answer_ask(Ask, const std::optional<AskIdentity>&) override { return Reply{Reply::Recorded{}}; }
};

void BM_KnockStep(benchmark::State& state) {
  HostingState host(std::make_shared<NoDesks>(), HostConfig{}, process_clock());
  std::array<std::uint8_t, 64> r{};
  fill_random(r);
  const std::string pake = encode_base64(
      spake2_start(Spake2Side::A, "K7Q2ZD", labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, r).message);
  std::uint32_t n = 0;
  for (auto _ : state) {
    const auto from = boost::asio::ip::make_address_v4(0x0A000000u + ++n);
    benchmark::DoNotOptimize(pairing_step(host, from, Step{Step::Knock{pake}}));
  }
}
BENCHMARK(BM_KnockStep);

}  // namespace
}  // namespace kestrabel::network

BENCHMARK_MAIN();
