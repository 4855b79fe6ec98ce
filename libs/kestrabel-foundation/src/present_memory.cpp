#include "kestrabel/foundation/present_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace kestrabel {

namespace {

// Below this, one thread's faults cost less than starting another.
constexpr std::size_t kWorthSharing = std::size_t{4} << 20;
constexpr std::size_t kEachAtLeast = std::size_t{4} << 20;
// More threads than this contend for the page allocator and gain nothing.
constexpr unsigned kMostThreads = 4;

void populate(std::uintptr_t from, std::uintptr_t to) {
#ifdef MADV_POPULATE_WRITE
  // Refused by kernels before 5.14: the pages then fault in when touched.
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)to;
#endif
}

}  // namespace

void make_present(void* data, std::size_t size) {
  if (data == nullptr || size < kWorthSharing) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + size) / page * page;
  if (end <= begin) return;
  const std::uintptr_t pages = (end - begin) / page;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const auto threads = static_cast<unsigned>(
      std::clamp<std::uintptr_t>((end - begin) / kEachAtLeast, 1, std::min(kMostThreads, processors)));
  const std::uintptr_t each = (pages + threads - 1) / threads * page;
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  std::uintptr_t at = begin;
  for (unsigned i = 0; i + 1 < threads && at + each < end; ++i, at += each) {
    try {
      helpers.emplace_back(populate, at, at + each);
    } catch (...) {
      break;  // no thread to spare: this one does the rest
    }
  }
  populate(at, end);
  for (auto& helper : helpers) helper.join();
}

std::string present_zeros(std::size_t size) {
  std::string text;
  text.reserve(size);
  make_present(text.data(), text.capacity());
  text.resize(size);
  return text;
}

void reserve_present(std::vector<unsigned char>& out, std::size_t size) {
  if (out.capacity() >= size) return;
  out.reserve(size);
  make_present(out.data(), out.capacity());
}

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace kestrabel
