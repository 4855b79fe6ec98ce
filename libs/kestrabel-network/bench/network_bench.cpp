// Costs of the per-message and per-pairing cryptography: sealing and opening
// asks of typical sizes, opening a counted ask, one whole SPAKE2 exchange
// with its key schedule; and what a blob of material costs each side,
// beside memcpy of the same bytes as the floor and libsodium's base64 as the
// peer of ours.

#include <sodium.h>

#include <cstring>

#include <benchmark/benchmark.h>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/host/ask_route.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/counted.hpp"
#include "kestrabel/network/host/pairing_step.hpp"
#include "kestrabel/network/labels.hpp"
#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/random.hpp"

namespace kestrabel::network {
namespace {

// Builds one end of a fixed session without pairing. Swapping the first two secrets makes the ends
// mirror each other, so what the joiner's keys seal the host's keys open, and the reverse. Two
// calls with opposite arguments are needed for a working pair.
SessionKeys keys_towards(bool host) {
  Secret32 a, b, c;
  a.mutable_bytes()[0] = 1;
  b.mutable_bytes()[0] = 2;
  return host ? new_session(b, a, c) : new_session(a, b, c);
}

// One iteration is a full round trip, sealing and then opening, yet the byte rate counts the
// plaintext once. The keys and the text are made before the loop, so neither is timed.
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

// Called before the timed loops, so the cost of drawing random bytes stays out of the results.
std::vector<std::uint8_t> material(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  fill_random(bytes);
  return bytes;
}

constexpr std::int64_t kMiB = 1 << 20;

void BM_Memcpy(benchmark::State& state) {
  const auto bytes = material(static_cast<std::size_t>(state.range(0)));
  // Allocated once, so the loop measures copying alone.
  std::vector<std::uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(kMiB);

// The returned string is built anew in each iteration, so its allocation is part of the time. The
// rate counts raw bytes, not text: 1,048,576 bytes in become 1,398,104 characters out.
void BM_Base64Encode(benchmark::State& state) {
  const auto bytes = material(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(encode_base64(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(kMiB);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = encode_base64(material(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(decode_base64(text));
  // Counts the decoded bytes rather than the longer text, so that the rate compares directly with
  // encoding and with memcpy.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(kMiB);

void BM_Base64EncodeLibsodium(benchmark::State& state) {
  const auto bytes = material(static_cast<std::size_t>(state.range(0)));
  // The length macro includes the terminating NUL that libsodium writes: for 1 MiB that is
  // 1,398,104 characters plus one. This buffer is reused, whereas our encoder returns a new string
  // each time.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  for (auto _ : state) {
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64EncodeLibsodium)->Arg(kMiB);

void BM_Base64DecodeLibsodium(benchmark::State& state) {
  const std::string text = encode_base64(material(static_cast<std::size_t>(state.range(0))));
  // As long as the text, which is more than the three quarters that decoding needs, so the
  // capacity check cannot fail.
  std::vector<std::uint8_t> out(text.size());
  std::size_t written = 0;
  for (auto _ : state) {
    // The first nullptr means no characters are ignored. The second, in place of an end pointer,
    // makes libsodium fail unless the whole text was consumed.
    benchmark::DoNotOptimize(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written,
                                               nullptr, sodium_base64_VARIANT_ORIGINAL));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64DecodeLibsodium)->Arg(kMiB);

// The host's side of a blob answer: the material in base64 inside the
// Answering, sealed, the sealed body written.
void BM_BlobAnswer(benchmark::State& state) {
  const SessionKeys host = keys_towards(true);
  const auto bytes = material(static_cast<std::size_t>(state.range(0)));
  // Hashed once outside the loop, so the rate leaves out the host's cost of naming the blob.
  const std::string hash = hex_lower(Sha256::of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  for (auto _ : state) {
    // Encoding belongs to the measured work, so the reply is rebuilt each time. The material
    // passes through base64 twice, here and again in the sealed body, growing by about a third
    // each time, while the rate counts only the original bytes.
    const Reply reply{Reply::Blob{hash, encode_base64(bytes)}};
    benchmark::DoNotOptimize(write_sealed(*seal(host, write_answering(Answering{1, "blob", reply}))));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlobAnswer)->Arg(kMiB);

// The joiner's side: the sealed body read and opened, the Answering read,
// the material decoded and checked against its hash.
void BM_BlobReceive(benchmark::State& state) {
  const SessionKeys joiner = keys_towards(false);
  const SessionKeys host = keys_towards(true);
  const auto bytes = material(static_cast<std::size_t>(state.range(0)));
  const std::string hash = hex_lower(Sha256::of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  const std::string body =
      write_sealed(*seal(host, write_answering(Answering{1, "blob", Reply{Reply::Blob{hash, encode_base64(bytes)}}})));
  for (auto _ : state) {
    // The same body can be opened repeatedly because this call keeps no replay window, unlike
    // open_counted.
    auto plaintext = open_sealed(joiner, *read_sealed(body));
    auto answering = read_answering(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
    // Refers into answering, which must outlive the check below.
    const auto& blob = std::get<Reply::Blob>(answering->message.value);
    benchmark::DoNotOptimize(check_blob_content(hash, blob.hash, blob.base64));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlobReceive)->Arg(kMiB);

void BM_OpenCounted(benchmark::State& state) {
  const SessionKeys joiner = keys_towards(false);
  const SessionKeys host = keys_towards(true);
  // The host's replay window refuses a counter it has already seen, so each ask needs a new one.
  // Counter and window both start afresh with each run of this function, the first ask carrying 1.
  std::uint64_t counter = 0;
  for (auto _ : state) {
    // Sealing a fresh ask is the joiner's work and is kept out of the time; only open_counted is
    // measured.
    state.PauseTiming();
    const Sealed sealed = *seal(joiner, write_counted(Counted<>{++counter, json::Value(json::Object{
                                                                             {"ask", "next"}, {"decision", "dec-1"}})}));
    state.ResumeTiming();
    auto opened = open_counted(host, sealed);
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_OpenCounted);

// Plays both sides in one thread, so the time covers two starts, two finishes, one commitment and
// two key derivations, along with drawing the random numbers.
void BM_PairingSchedule(benchmark::State& state) {
  for (auto _ : state) {
    std::array<std::uint8_t, 64> ra{}, rb{};
    fill_random(ra);
    fill_random(rb);
    Spake2Start a = spake2_start(Spake2Side::A, "K7Q2ZD", labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, ra);
    Spake2Start b = spake2_start(Spake2Side::B, "K7Q2ZD", labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, rb);
    // Each side finishes with the other's message and gives up its own state. Only the state is
    // moved from, so both messages stay usable for the derivations below.
    auto kb = spake2_finish(std::move(b.state), a.message);
    auto ka = spake2_finish(std::move(a.state), b.message);
    const Secret32 number = random32();
    const Secret32 commitment = commit_number(b.message, number);
    // Both sides must pass the messages in the same order, A's first, with the same commitment, or
    // their keys would differ.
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
  // Fixed answers with no desks behind them keep the cost of a real hosting part out of the
  // measurement.
  std::optional<DeskQuestion> read_desk_question(std::string_view) override { return std::nullopt; }
  std::vector<Offer> list_offers() override { return {}; }
  Reply answer_ask(Ask, const std::optional<AskIdentity>&) override { return Reply{Reply::Recorded{}}; }
};

void BM_KnockStep(benchmark::State& state) {
  // Lives across all iterations, so the admissions table can fill.
  HostingState host(std::make_shared<NoDesks>(), HostConfig{}, process_clock());
  std::array<std::uint8_t, 64> r{};
  fill_random(r);
  // Made once and sent in every knock, which leaves the joiner's SPAKE2 start untimed.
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

// Stands outside the namespaces because it defines main, which runs the benchmarks registered
// above.
BENCHMARK_MAIN();
