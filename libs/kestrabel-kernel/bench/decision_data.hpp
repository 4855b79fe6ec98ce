#pragma once
// Reproducible decisions for measuring the kernel: candidates with a hidden
// total order and judgements drawn from it.

#include <cstdint>
#include <string>
#include <vector>

#include "kestrabel/kernel/graph.hpp"

namespace kestrabel::kernel::bench {

// splitmix64: the same numbers on every platform and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform enough below `bound` (> 0) for measurements.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// prefix followed by a UUID-shaped text, like the system's ids.
inline std::string uuid_id(const char* prefix, Random& random) {
  static const char hex[] = "0123456789abcdef";
  std::string out(prefix);
  const std::uint64_t parts[2] = {random.next(), random.next()};
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hex[(parts[i / 16] >> (4 * (i % 16))) & 0xF]);
  }
  return out;
}

struct Decision {
  std::vector<CandidateId> candidates;
  std::vector<std::uint64_t> rank;  // hidden order: rank[i] of candidates[i], 0 is the best
  std::vector<PreferenceEvent> events;
};

// Candidates in a hidden random order; a fifth of the events compare two
// random candidates, the rest candidates at most 10 places apart (as an
// elicited decision does). `reversed_percent` of the answers contradict the
// hidden order, 1% are skipped; the judgements come from three judges, one
// of them on two slices.
inline Decision make_decision(std::uint64_t n, std::uint64_t events, std::uint64_t seed,
                              std::uint64_t reversed_percent = 2) {
  Random random(seed);
  Decision d;
  for (std::uint64_t i = 0; i < n; ++i) {
    d.candidates.push_back(uuid_id("cand-", random));
  }
  std::vector<std::uint64_t> by_rank(n);
  for (std::uint64_t i = 0; i < n; ++i) by_rank[i] = i;
  for (std::uint64_t i = n; i > 1; --i) std::swap(by_rank[i - 1], by_rank[random.below(i)]);
  d.rank.resize(n);
  for (std::uint64_t r = 0; r < n; ++r) d.rank[by_rank[r]] = r;

  const Attribution judges[] = {{"judge-ada", 1, {}}, {"judge-bo", 1, {}}, {"mcp:model", 1, {"slice-a"}},
                                {"mcp:model", 1, {"slice-b"}}};
  for (std::uint64_t e = 0; e < events && n >= 2; ++e) {
    const std::uint64_t ra = random.below(n);
    std::uint64_t rb = 0;
    if (random.below(100) < 20) {
      rb = (ra + 1 + random.below(n - 1)) % n;
    } else {
      const std::uint64_t distance = 1 + random.below(std::min<std::uint64_t>(10, n - 1));
      rb = ra + distance < n ? ra + distance : (ra >= distance ? ra - distance : (ra + 1) % n);
    }
    if (ra == rb) continue;
    const std::uint64_t a = by_rank[ra];
    const std::uint64_t b = by_rank[rb];
    const std::uint64_t roll = random.below(100);
    const std::uint64_t better = d.rank[a] < d.rank[b] ? a : b;
    const std::uint64_t worse = better == a ? b : a;
    Outcome outcome = Outcome::preferred(d.candidates[roll < reversed_percent ? worse : better]);
    if (roll == 99) outcome = Outcome::skip();
    d.events.push_back({uuid_id("ev-", random), d.candidates[a], d.candidates[b], outcome, JudgementSource::User,
                        std::nullopt, false, judges[random.below(4)]});
  }
  return d;
}

}  // namespace kestrabel::kernel::bench
