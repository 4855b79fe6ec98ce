// Hashing throughput: Sha256 over a 1 GiB file read 1 MiB at a time, beside
// the system's sha256sum on the same file in the same run (MB/s counters,
// 1 MB = 10^6 bytes). Not a test; never run by ctest.
//
//   build-perf-rel/libs/kestrabel-foundation/kestrabel-foundation-bench --benchmark_filter=Sha256

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kestrabel/foundation/sha256.hpp"

namespace kestrabel {
namespace {

// Has to stay a multiple of the chunk size: the file is written in whole chunks, here 1024 of
// them, and the rates below assume exactly this many bytes.
constexpr std::size_t kFileBytes = std::size_t{1} << 30;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// A 1 GiB file of pseudo-random bytes in a fresh temporary folder, removed
// at exit.
class BigFile {
 public:
  BigFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrabel-sha-XXXXXX").string();
    // mkdtemp puts the real folder name into the string itself, which is why the pattern is a
    // string that can be changed.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    path_ = (folder_ / "big.bin").string();
    std::ofstream out(path_, std::ios::binary);
    // The fixed seed gives the same bytes in each run.
    std::mt19937_64 random(5);
    std::vector<std::uint64_t> block(kChunk / 8);
    for (std::size_t written = 0; written < kFileBytes; written += kChunk) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kChunk));
    }
    // A failed write leaves the stream in a failed state, so one test after the loop covers the
    // writes before it.
    if (!out) std::abort();
  }
  ~BigFile() {
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // A copy would remove the folder when destroyed while the other object still used it.
  BigFile(const BigFile&) = delete;
  BigFile& operator=(const BigFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

// The file is written on the first call, so only if one of these benchmarks runs, and both then
// use the same one.
BigFile& big_file() {
  static BigFile file;
  return file;
}

double megabytes_per_second(std::chrono::steady_clock::duration spent) {
  // The file is about 1073.7 MB, so a pass of two seconds gives about 537.
  return static_cast<double>(kFileBytes) / 1e6 / std::chrono::duration<double>(spent).count();
}

void BM_Sha256File1GiB(benchmark::State& state) {
  const std::string& path = big_file().path();
  std::vector<char> buffer(kChunk);
  std::string hex;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    Sha256 hash;
    // A short last read sets the fail state but still reports its bytes, so the count is tested as
    // well. The read after that returns nothing and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    const auto digest = hash.finish();
    hex = hex_lower(digest);
    // Set anew in each pass, so the reported figure is that of the last of the three.
    state.counters["MB_per_s"] = megabytes_per_second(std::chrono::steady_clock::now() - started);
  }
  benchmark::DoNotOptimize(hex);
}
BENCHMARK(BM_Sha256File1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256sumFile1GiB(benchmark::State& state) {
  const std::string command = "sha256sum '" + big_file().path() + "' > /dev/null";
  for (auto _ : state) {
    // The time includes starting the shell and the program, which is small beside hashing 1 GiB.
    const auto started = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      // The error is reported and the loop left, so a failed command does not count as a fast run.
      state.SkipWithError("sha256sum failed");
      break;
    }
    state.counters["MB_per_s"] = megabytes_per_second(std::chrono::steady_clock::now() - started);
  }
}
BENCHMARK(BM_Sha256sumFile1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kestrabel
