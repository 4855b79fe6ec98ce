// Elicitation: the comparisons worth asking next for a goal.

#include "kestrabel/kernel/elicit.hpp"

#include "elicit_internal.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <thread>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kestrabel::kernel {

std::string_view name(QuestionReason reason) {
  switch (reason) {
    case QuestionReason::ResolveConflict: return "RESOLVE_CONFLICT";
    case QuestionReason::NarrowTop: return "NARROW_TOP";
    case QuestionReason::ShortlistBoundary: return "SHORTLIST_BOUNDARY";
    case QuestionReason::MaximizeInference: return "MAXIMIZE_INFERENCE";
    case QuestionReason::Unexplored: return "UNEXPLORED";
    case QuestionReason::CrossCheck: return "CROSS_CHECK";
  }
  return "MAXIMIZE_INFERENCE";
}

namespace {

constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

// FNV-1a state after feeding the text's bytes and then one 0xFF byte.
std::uint64_t fnv_feed(std::uint64_t hash, std::string_view text) {
  for (const char ch : text) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= fnv_prime;
  }
  hash ^= 0xFFU;
  hash *= fnv_prime;
  return hash;
}

}  // namespace

std::uint64_t pair_hash(std::string_view lo, std::string_view hi) {
  return fnv_feed(fnv_feed(fnv_offset_basis, lo), hi);
}

std::uint64_t intersection_count(const PreferenceGraph& graph, std::uint64_t g, std::uint64_t h) {
  std::uint64_t total = 0;
  for (const std::uint64_t s : graph.at_or_above[g]) {
    total += graph.incomparable.and_count(s, graph.at_or_below, h);
  }
  return total;
}

namespace {

constexpr std::uint64_t descending(std::uint64_t value) { return ~value; }

// A sort key: the step's criteria, then lo and hi, compared lexicographically
// (unused trailing criteria stay zero). lo and hi identify the pair of groups,
// so no two keys of one step are equal.
struct Candidate {
  std::array<std::uint64_t, 7> key{};
  std::uint64_t g = 0;
  std::uint64_t h = 0;
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint64_t gain = 0;
  bool operator<(const Candidate& other) const { return key < other.key; }
};

// The L best candidates in ascending key order. Never holds more than L.
class BestList {
 public:
  explicit BestList(std::uint64_t limit) : limit_(limit) {}

  bool full() const { return items_.size() >= limit_; }
  // Whether a key starting with this prefix could still enter.
  bool could_enter(const std::array<std::uint64_t, 7>& prefix, std::size_t length) const {
    if (!full()) {
      return limit_ > 0;
    }
    const auto& last = items_.back().key;
    return !std::lexicographical_compare(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(length),
                                         prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(length));
  }
  void offer(const Candidate& c) {
    if (limit_ == 0) {
      return;
    }
    if (full()) {
      if (!(c < items_.back())) {
        return;
      }
      items_.pop_back();
    }
    items_.insert(std::upper_bound(items_.begin(), items_.end(), c), c);
  }
  const std::vector<Candidate>& items() const { return items_; }

 private:
  std::uint64_t limit_;
  std::vector<Candidate> items_;
};

struct Representative {
  std::uint64_t lo;
  std::uint64_t hi;
  bool skipped;
};

// Shared reads of one elicit call.
class Context {
 public:
  explicit Context(const PreferenceGraph& graph) : graph_(graph) {
    // Skipped pairs per pair of different groups, for the representative.
    for (const auto& [lo, hi] : graph.skipped_pairs) {
      const std::uint64_t a = graph.group_of[lo];
      const std::uint64_t b = graph.group_of[hi];
      if (a != b) {
        skips_.push_back({std::min(a, b), std::max(a, b)});
      }
    }
    std::sort(skips_.begin(), skips_.end());
    // The words of each at_or_below row outside [first, last] are zero and
    // add nothing to an intersection count.
    below_words_.reserve(graph.group_count());
    for (std::uint64_t h = 0; h < graph.group_count(); ++h) {
      below_words_.push_back(graph.at_or_below.nonzero_words(h));
    }
    // Bounds on intersection_count(g, h): at most |up(g)| * |down(h)| pairs,
    // and at most the incomparable groups of every s in up(g).
    const std::uint64_t groups = graph.group_count();
    std::vector<std::uint64_t> incomparable_of(groups);
    for (std::uint64_t g = 0; g < groups; ++g) {
      incomparable_of[g] = graph.incomparable.row_count(g);
    }
    up_incomparable_.assign(groups, 0);
    down_size_.assign(groups, 0);
    for (std::uint64_t g = 0; g < groups; ++g) {
      for (const std::uint64_t s : graph.at_or_above[g]) {
        up_incomparable_[g] += incomparable_of[s];
      }
      down_size_[g] = graph.at_or_below.row_count(g);
    }
    // Eight ids side by side over the bytes they all have: eight chains of
    // multiplications rather than one.
    const std::vector<CandidateId>& ids = graph.candidates;
    hash_prefix_.assign(ids.size(), fnv_offset_basis);
    std::size_t i = 0;
    for (; i + 8 <= ids.size(); i += 8) {
      std::size_t common = ids[i].size();
      for (std::size_t l = 1; l < 8; ++l) common = std::min(common, ids[i + l].size());
      std::array<std::uint64_t, 8> state{};
      state.fill(fnv_offset_basis);
      for (std::size_t b = 0; b < common; ++b) {
        for (std::size_t l = 0; l < 8; ++l) {
          state[l] = (state[l] ^ static_cast<unsigned char>(ids[i + l][b])) * fnv_prime;
        }
      }
      for (std::size_t l = 0; l < 8; ++l) {
        hash_prefix_[i + l] = fnv_feed(state[l], std::string_view(ids[i + l]).substr(common));
      }
    }
    for (; i < ids.size(); ++i) hash_prefix_[i] = fnv_feed(fnv_offset_basis, ids[i]);
  }

  // Of all member pairs of g and h: not skipped first, then lo, then hi.
  Representative representative(std::uint64_t g, std::uint64_t h) const {
    const auto& a = graph_.group_members[g];
    const auto& b = graph_.group_members[h];
    const std::uint64_t lo = std::min(a.front(), b.front());
    const std::uint64_t hi = std::max(a.front(), b.front());
    const IndexPair groups{std::min(g, h), std::max(g, h)};
    const auto range = std::equal_range(skips_.begin(), skips_.end(), groups);
    const auto skipped_between = static_cast<std::uint64_t>(range.second - range.first);
    if (skipped_between == 0 || !graph_.skipped_pairs.contains(lo, hi)) {
      return {lo, hi, false};
    }
    if (skipped_between < a.size() * b.size()) {
      // Member pairs in (lo, hi) order: each member x ascending, paired with
      // the other group's members above x, ascending.
      std::size_t ia = 0;
      std::size_t ib = 0;
      while (ia < a.size() || ib < b.size()) {
        const bool from_a = ib == b.size() || (ia < a.size() && a[ia] < b[ib]);
        const std::uint64_t x = from_a ? a[ia++] : b[ib++];
        const auto& other = from_a ? b : a;
        for (auto it = std::upper_bound(other.begin(), other.end(), x); it != other.end(); ++it) {
          if (!graph_.skipped_pairs.contains(x, *it)) {
            return {x, *it, false};
          }
        }
      }
    }
    return {lo, hi, true};
  }

  std::uint64_t seen(std::uint64_t lo, std::uint64_t hi) const {
    return graph_.direct_comparisons[lo] + graph_.direct_comparisons[hi];
  }
  // pair_hash of the two candidates' ids.
  // FNV state after lo's id and 0xFF.
  std::uint64_t hash_prefix(std::uint64_t lo) const { return hash_prefix_[lo]; }
  std::uint64_t hash(std::uint64_t lo, std::uint64_t hi) const {
    return fnv_feed(hash_prefix_[lo], graph_.candidates[hi]);
  }
  // intersection_count(g, h), skipping the zero words of row h.
  std::uint64_t count(std::uint64_t g, std::uint64_t h) const {
    const auto [first, last] = below_words_[h];
    const auto below = graph_.at_or_below.row(h);
    std::uint64_t total = 0;
    for (const std::uint64_t s : graph_.at_or_above[g]) {
      const auto incomparable = graph_.incomparable.row(s);
      for (std::uint64_t w = first; w < last; ++w) {
        total += static_cast<std::uint64_t>(__builtin_popcountll(incomparable[w] & below[w]));
      }
    }
    return total;
  }
  // An upper bound on intersection_count(g, h), in constant time.
  std::uint64_t count_bound(std::uint64_t g, std::uint64_t h) const {
    return std::min(up_incomparable_[g], graph_.at_or_above[g].size() * down_size_[h]);
  }
  // An upper bound on gain(g, h), in constant time.
  std::uint64_t gain_bound(std::uint64_t g, std::uint64_t h) const {
    return std::min(count_bound(g, h), count_bound(h, g));
  }
  std::pair<std::uint64_t, std::uint64_t> gain_spread(std::uint64_t g, std::uint64_t h) const {
    const std::uint64_t x = count(g, h);
    const std::uint64_t y = count(h, g);
    return {std::min(x, y), std::max(x, y)};
  }

 private:
  const PreferenceGraph& graph_;
  std::vector<IndexPair> skips_;  // sorted, one entry per skipped pair
  std::vector<std::pair<std::uint64_t, std::uint64_t>> below_words_;  // per group
  std::vector<std::uint64_t> up_incomparable_;  // per group g: sum over up(g) of incomparable groups
  std::vector<std::uint64_t> down_size_;        // per group: groups at or below it
  std::vector<std::uint64_t> hash_prefix_;  // per candidate: FNV state after its id and 0xFF
};

// Candidates waiting for their pair_hash, hashed a batch at a time: FNV-1a
// is one multiplication per byte, each waiting for the last, so several
// independent pairs fed side by side keep the multiplier busy. The hash goes
// into key[slot]; each candidate is then offered, as one at a time would be
// (the choice of the best does not depend on the order of offers).
class HashBatch {
 public:
  HashBatch(const Context& ctx, const PreferenceGraph& graph, BestList& best, std::size_t slot)
      : ctx_(ctx), graph_(graph), best_(best), slot_(slot) {}
  ~HashBatch() { flush(); }
  HashBatch(const HashBatch&) = delete;
  HashBatch& operator=(const HashBatch&) = delete;

  void add(const Candidate& c) {
    pending_[count_++] = c;
    if (count_ == kLanes) flush();
  }
  void flush() {
    std::array<std::uint64_t, kLanes> state{};
    std::array<std::string_view, kLanes> text{};
    std::size_t common = ~std::size_t{0};
    for (std::size_t l = 0; l < count_; ++l) {
      state[l] = ctx_.hash_prefix(pending_[l].lo);
      text[l] = graph_.candidates[pending_[l].hi];
      common = std::min(common, text[l].size());
    }
    if (count_ == kLanes) {
      for (std::size_t b = 0; b < common; ++b) {
        for (std::size_t l = 0; l < kLanes; ++l) {
          state[l] = (state[l] ^ static_cast<unsigned char>(text[l][b])) * fnv_prime;
        }
      }
    } else {
      common = 0;
    }
    for (std::size_t l = 0; l < count_; ++l) {
      pending_[l].key[slot_] = fnv_feed(state[l], text[l].substr(common));
      best_.offer(pending_[l]);
    }
    count_ = 0;
  }

 private:
  static constexpr std::size_t kLanes = 8;
  const Context& ctx_;
  const PreferenceGraph& graph_;
  BestList& best_;
  std::size_t slot_;
  std::array<Candidate, kLanes> pending_{};
  std::size_t count_ = 0;
};

std::vector<NextQuestion> to_questions(const PreferenceGraph& graph, const BestList& best, QuestionReason reason) {
  std::vector<NextQuestion> out;
  out.reserve(best.items().size());
  for (const Candidate& c : best.items()) {
    out.push_back({graph.candidates[c.lo], graph.candidates[c.hi], reason, c.gain});
  }
  return out;
}

// The intersection counts of the pairs (g, h), g < h, one h at a time:
//   intersection_count(g, h) = sum over s in up(g) of |incomparable[s] & down(h)|
//   intersection_count(h, g) = sum over t in down(g) of |incomparable[t] & up(h)|
// (the second by the symmetry of `incomparable`). For a fixed h the terms
// per s and per t are computed once, on first use. With g and h
// incomparable, a term is zero unless its s (or t) is incomparable to h too:
// an s above h is above all of down(h), and an s below h would put g below h
// (and the same for t, up(h) and h below g). So a pair costs a pass over the
// words of up(g) and down(g) masked by incomparable[h], and an addition per
// group left; on a decision ordered nearly through, up(g) and down(g) hold
// most groups but few of them are unordered with h.
class PairCounts {
 public:
  // `up` is at_or_below transposed: (g, s) set for s in at_or_above[g].
  PairCounts(const PreferenceGraph& graph, const BitMatrix& up)
      : graph_(graph),
        up_(up),
        toward_(graph.group_count(), 0),
        from_(graph.group_count(), 0),
        toward_stamp_(graph.group_count(), unset),
        from_stamp_(graph.group_count(), unset) {
    down_ranges_.reserve(graph.group_count());
    for (std::uint64_t g = 0; g < graph.group_count(); ++g) {
      down_ranges_.push_back(graph.at_or_below.nonzero_words(g));
    }
  }

  void begin(std::uint64_t h) {
    h_ = h;
    down_words_ = down_ranges_[h];
    up_words_ = up_.nonzero_words(h);
  }
  // intersection_count(g, h) for the current h.
  std::uint64_t toward(std::uint64_t g) {
    std::uint64_t total = 0;
    const auto unordered = graph_.incomparable.row(h_);
    const auto add = [&](std::uint64_t s) {
      if (toward_stamp_[s] != h_) {
        toward_stamp_[s] = h_;
        toward_[s] = and_count(graph_.incomparable.row(s), graph_.at_or_below.row(h_), down_words_);
      }
      total += toward_[s];
    };
    // up(g) is g and groups numbered above it: a short list is read as it
    // is, a long one a word at a time through the mask.
    const auto& above = graph_.at_or_above[g];
    const std::uint64_t first = g / 64;
    const std::uint64_t last = above.back() / 64 + 1;
    if (above.size() <= last - first) {
      for (const std::uint64_t s : above) {
        if ((unordered[s / 64] >> (s % 64) & 1U) != 0) add(s);
      }
      return total;
    }
    const auto up = up_.row(g);
    for (std::uint64_t w = first; w < last; ++w) {
      for (std::uint64_t bits = up[w] & unordered[w]; bits != 0; bits &= bits - 1) {
        add(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits)));
      }
    }
    return total;
  }
  // intersection_count(h, g) for the current h.
  std::uint64_t from(std::uint64_t g) {
    std::uint64_t total = 0;
    const auto down = graph_.at_or_below.row(g);
    const auto unordered = graph_.incomparable.row(h_);
    for (std::uint64_t w = down_ranges_[g].first; w < down_ranges_[g].second; ++w) {
      for (std::uint64_t bits = down[w] & unordered[w]; bits != 0; bits &= bits - 1) {
        const std::uint64_t t = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
        if (from_stamp_[t] != h_) {
          from_stamp_[t] = h_;
          from_[t] = and_count(graph_.incomparable.row(t), up_.row(h_), up_words_);
        }
        total += from_[t];
      }
    }
    return total;
  }

 private:
  static constexpr std::uint64_t unset = ~std::uint64_t{0};
  using Range = std::pair<std::uint64_t, std::uint64_t>;

  static std::uint64_t and_count(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, Range words) {
    std::uint64_t total = 0;
    for (std::uint64_t w = words.first; w < words.second; ++w) {
      total += static_cast<std::uint64_t>(__builtin_popcountll(a[w] & b[w]));
    }
    return total;
  }

  const PreferenceGraph& graph_;
  const BitMatrix& up_;  // (g, s): s in at_or_above[g]
  std::vector<Range> down_ranges_;  // per group: nonzero words of its at_or_below row
  std::vector<std::uint64_t> toward_;
  std::vector<std::uint64_t> from_;
  std::vector<std::uint64_t> toward_stamp_;
  std::vector<std::uint64_t> from_stamp_;
  std::uint64_t h_ = unset;
  Range down_words_{0, 0};
  Range up_words_{0, 0};
};

// Calls f(g, h, counts) for every pair g < h whose incomparable bit is set
// and h_begin <= h < h_end, with counts.begin(h) done.
template <class F>
void for_each_incomparable_pair(const PreferenceGraph& graph, PairCounts& counts, std::uint64_t h_begin,
                                std::uint64_t h_end, F&& f) {
  std::vector<std::uint64_t> lower;
  for (std::uint64_t h = h_begin; h < h_end; ++h) {
    lower.clear();
    const auto row = graph.incomparable.row(h);
    for (std::uint64_t w = 0; w <= h / 64 && w < row.size(); ++w) {
      std::uint64_t bits = row[w];
      if (w == h / 64) {
        bits &= (std::uint64_t{1} << (h % 64)) - 1;  // columns below h
      }
      while (bits != 0) {
        lower.push_back(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits)));
        bits &= bits - 1;
      }
    }
    if (lower.empty()) {
      continue;
    }
    counts.begin(h);
    for (const std::uint64_t g : lower) {
      f(g, h, counts);
    }
  }
}

// Above this many pairs a scan is split over worker threads. A decision of
// 10,000 candidates and no answers (50 million pairs) took 10-13 ms on eight,
// 16-20 ms on four (measured on 15 cores).
constexpr std::uint64_t kParallelPairs = std::uint64_t{1} << 20;
constexpr unsigned kMaxWorkers = 8;

// Runs scan(begin, end, best) over [0, rows) (row r holding about
// weight(r) pairs) on up to kMaxWorkers threads when there are many pairs,
// each range with a best list of its own, and merges them. The L best of a
// union are the L best of the ranges' L best, so the split changes nothing.
template <class Weight, class Scan>
BestList scan_rows(std::uint64_t rows, std::uint64_t pairs, std::uint64_t limit, Weight&& weight, Scan&& scan) {
  const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
  const unsigned workers = pairs >= kParallelPairs ? std::min(kMaxWorkers, hardware) : 1;
  if (workers <= 1) {
    BestList best(limit);
    scan(std::uint64_t{0}, rows, best);
    return best;
  }
  std::vector<std::uint64_t> bounds{0};
  std::uint64_t total = 0;
  for (std::uint64_t r = 0; r < rows; ++r) total += weight(r);
  std::uint64_t running = 0;
  for (std::uint64_t r = 0; r < rows && bounds.size() < workers; ++r) {
    running += weight(r);
    if (running * workers >= total * bounds.size()) bounds.push_back(r + 1);
  }
  bounds.push_back(rows);
  std::vector<BestList> lists(bounds.size() - 1, BestList(limit));
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < lists.size(); ++w) {
    threads.emplace_back([&, w] { scan(bounds[w], bounds[w + 1], lists[w]); });
  }
  scan(bounds[0], bounds[1], lists[0]);
  for (std::thread& t : threads) t.join();
  BestList best(limit);
  for (const BestList& list : lists) {
    for (const Candidate& c : list.items()) best.offer(c);
  }
  return best;
}

std::uint64_t incomparable_pairs(const PreferenceGraph& graph) {
  std::uint64_t bits = 0;
  for (std::uint64_t g = 0; g < graph.group_count(); ++g) bits += graph.incomparable.row_count(g);
  return bits / 2;
}

// Whether no two groups are ordered: every pair of groups is incomparable,
// so every gain and spread is 1 and every below_count is 0.
bool all_incomparable(const PreferenceGraph& graph) {
  const std::uint64_t groups = graph.group_count();
  for (std::uint64_t g = 0; g < groups; ++g) {
    if (graph.incomparable.row_count(g) != groups - 1) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace detail {

std::uint64_t feed_states_portable(const std::uint64_t* from, std::uint64_t* out, std::uint64_t lanes,
                                   std::string_view text) {
  std::uint64_t least = ~std::uint64_t{0};
  std::uint64_t l = 0;
  for (; l + 8 <= lanes; l += 8) {
    std::array<std::uint64_t, 8> s{};
    std::copy_n(from + l, 8, s.begin());
    for (const char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      for (std::uint64_t& x : s) x = (x ^ byte) * fnv_prime;
    }
    for (std::uint64_t& x : s) x = (x ^ 0xFFU) * fnv_prime;
    std::copy_n(s.begin(), 8, out + l);
    for (const std::uint64_t x : s) least = std::min(least, x);
  }
  for (; l < lanes; ++l) {
    out[l] = fnv_feed(from[l], text);
    least = std::min(least, out[l]);
  }
  return least;
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 64-bit vector multiplications. Chosen at run time: the
// program is built for every x86-64, and the compiler does not vectorize
// these multiplications for that target. Each state is a chain of
// multiplications, each waiting for the last: up to 16 vectors of eight side
// by side keep the multiplier busy (16 measured twice as fast as 4). The
// last vector takes the lanes of `tail`. Returns the smallest state.
template <std::size_t Chains>
__attribute__((target("avx512f,avx512dq"))) std::uint64_t feed_chains(const std::uint64_t* from, std::uint64_t* out,
                                                                     std::string_view text, __mmask8 tail) {
  __m512i least = _mm512_set1_epi64(-1);
  const __m512i prime = _mm512_set1_epi64(static_cast<long long>(fnv_prime));
  const __m512i last = _mm512_set1_epi64(0xFF);
  __m512i v[Chains];
#pragma GCC unroll 16
  for (std::size_t c = 0; c + 1 < Chains; ++c) v[c] = _mm512_loadu_si512(from + 8 * c);
  v[Chains - 1] = _mm512_maskz_loadu_epi64(tail, from + 8 * (Chains - 1));
  for (const char ch : text) {
    const __m512i byte = _mm512_set1_epi64(static_cast<unsigned char>(ch));
#pragma GCC unroll 16
    for (std::size_t c = 0; c < Chains; ++c) v[c] = _mm512_mullo_epi64(_mm512_xor_si512(v[c], byte), prime);
  }
  // The masked min: the plain one reads an undefined vector (GCC 12 warns).
#pragma GCC unroll 16
  for (std::size_t c = 0; c + 1 < Chains; ++c) {
    v[c] = _mm512_mullo_epi64(_mm512_xor_si512(v[c], last), prime);
    _mm512_storeu_si512(out + 8 * c, v[c]);
    least = _mm512_mask_min_epu64(least, static_cast<__mmask8>(0xFF), least, v[c]);
  }
  v[Chains - 1] = _mm512_mullo_epi64(_mm512_xor_si512(v[Chains - 1], last), prime);
  _mm512_mask_storeu_epi64(out + 8 * (Chains - 1), tail, v[Chains - 1]);
  least = _mm512_mask_min_epu64(least, tail, least, v[Chains - 1]);
  alignas(64) std::array<std::uint64_t, 8> mins{};
  _mm512_store_si512(mins.data(), least);
  return *std::min_element(mins.begin(), mins.end());
}

using FeedChains = std::uint64_t (*)(const std::uint64_t*, std::uint64_t*, std::string_view, __mmask8);
template <std::size_t... C>
constexpr std::array<FeedChains, sizeof...(C)> chain_table(std::index_sequence<C...>) {
  return {&feed_chains<C + 1>...};
}

__attribute__((target("avx512f,avx512dq"))) std::uint64_t feed_states_avx512(const std::uint64_t* from,
                                                                            std::uint64_t* out, std::uint64_t lanes,
                                                                            std::string_view text) {
  static constexpr auto by_vectors = chain_table(std::make_index_sequence<16>{});
  std::uint64_t least = ~std::uint64_t{0};
  std::uint64_t l = 0;
  for (; l + 128 <= lanes; l += 128) {
    least = std::min(least, feed_chains<16>(from + l, out + l, text, static_cast<__mmask8>(0xFF)));
  }
  if (const std::uint64_t rest = lanes - l; rest > 0) {
    const auto tail = static_cast<__mmask8>(rest % 8 == 0 ? 0xFF : (1U << (rest % 8)) - 1);
    least = std::min(least, by_vectors[(rest + 7) / 8 - 1](from + l, out + l, text, tail));
  }
  return least;
}
#endif

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// x * fnv_prime with 32-bit multiplications, which is all AVX2 has: the
// prime is 2^40 + 0x1b3, and x * 0x1b3 is its low half's product plus its
// high half's shifted up.
__attribute__((target("avx2"))) inline __m256i times_prime(__m256i x) {
  static_assert(fnv_prime == (std::uint64_t{1} << 40) + 0x1b3);
  const __m256i low = _mm256_set1_epi64x(0x1b3);
  const __m256i by_low = _mm256_mul_epu32(x, low);
  const __m256i by_high = _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), low), 32);
  return _mm256_add_epi64(_mm256_add_epi64(by_low, by_high), _mm256_slli_epi64(x, 40));
}

}  // namespace

__attribute__((target("avx2"))) std::uint64_t feed_states_avx2(const std::uint64_t* from, std::uint64_t* out,
                                                              std::uint64_t lanes, std::string_view text) {
  // Sixteen vectors of four side by side, as feed_chains: each state is a
  // chain of multiplications. The lanes after the last such block go the
  // portable way.
  constexpr std::uint64_t kChains = 16;
  constexpr std::uint64_t kStep = kChains * 4;
  std::uint64_t least = ~std::uint64_t{0};
  std::uint64_t l = 0;
  for (; l + kStep <= lanes; l += kStep) {
    __m256i v[kChains];
#pragma GCC unroll 16
    for (std::uint64_t c = 0; c < kChains; ++c) {
      v[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + l + 4 * c));
    }
    for (const char ch : text) {
      const __m256i byte = _mm256_set1_epi64x(static_cast<unsigned char>(ch));
#pragma GCC unroll 16
      for (std::uint64_t c = 0; c < kChains; ++c) v[c] = times_prime(_mm256_xor_si256(v[c], byte));
    }
    const __m256i last = _mm256_set1_epi64x(0xFF);
#pragma GCC unroll 16
    for (std::uint64_t c = 0; c < kChains; ++c) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + l + 4 * c), times_prime(_mm256_xor_si256(v[c], last)));
    }
    for (std::uint64_t k = l; k < l + kStep; ++k) least = std::min(least, out[k]);
  }
  if (l < lanes) least = std::min(least, feed_states_portable(from + l, out + l, lanes - l, text));
  return least;
}
#endif

std::uint64_t feed_states(const std::uint64_t* from, std::uint64_t* out, std::uint64_t lanes, std::string_view text) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (wide) {
    return feed_states_avx512(from, out, lanes, text);
  }
  if (avx2) {
    return feed_states_avx2(from, out, lanes, text);
  }
#endif
  return feed_states_portable(from, out, lanes, text);
}

}  // namespace detail

namespace {

// Every pair of groups of a graph whose groups are all incomparable, one pair
// per pair of groups, offered with its key. Where the scans above spend most
// of a pair on its counts and its hash, here the counts are known and the
// hashes of one `hi` against every `lo` below it are computed side by side.
//
// A pair of groups is walked as the pair of their first members, which is
// their representative unless a skipped pair joins the two groups; pairs of
// groups with skipped pairs between them take Context::representative.
// `key_of(skipped, lo, hi, hash)` gives a pair's key: the hash at the slot
// given, lo and hi right after it, and before it entries that depend on lo
// and hi only through their direct comparisons. Offers every key that a scan
// over every pair of groups would offer and that could enter the list.
class EdgelessScan {
 public:
  EdgelessScan(const PreferenceGraph& graph, const Context& ctx, std::size_t slot)
      : graph_(graph), ctx_(ctx), slot_(slot) {
    std::vector<bool> skipped_across(graph.group_count(), false);
    for (const auto& [lo, hi] : graph.skipped_pairs) {
      if (graph.group_of[lo] != graph.group_of[hi]) {
        skipped_across[graph.group_of[lo]] = true;
        skipped_across[graph.group_of[hi]] = true;
      }
    }
    for (const auto& members : graph.group_members) {
      firsts_.push_back(members.front());
    }
    std::sort(firsts_.begin(), firsts_.end());
    // The bytes every first member's id starts with are fed into the
    // prefixes once, not into every pair.
    std::string_view shared = firsts_.empty() ? std::string_view{} : std::string_view(graph.candidates[firsts_[0]]);
    for (const std::uint64_t c : firsts_) {
      const std::string_view id = graph.candidates[c];
      shared = shared.substr(0, static_cast<std::size_t>(
                                    std::mismatch(shared.begin(), shared.end(), id.begin(), id.end()).first -
                                    shared.begin()));
    }
    shared_ = shared.size();
    for (std::uint64_t i = 0; i < firsts_.size(); ++i) {
      const std::uint64_t c = firsts_[i];
      std::uint64_t prefix = ctx.hash_prefix(c);
      for (const char ch : shared) prefix = (prefix ^ static_cast<unsigned char>(ch)) * fnv_prime;
      prefixes_.push_back(prefix);
      skipped_across_.push_back(skipped_across[graph.group_of[c]]);
      if (skipped_across_.back()) skipped_rows_.push_back(i);
      same_seen_ = same_seen_ && graph.direct_comparisons[c] == graph.direct_comparisons[firsts_.front()];
    }
  }

  std::uint64_t rows() const { return firsts_.size(); }

  // The pairs whose higher first member is firsts_[r] for r in [begin, end).
  template <class KeyOf>
  void scan(std::uint64_t begin, std::uint64_t end, BestList& best, KeyOf&& key_of) const {
    std::array<std::uint64_t, kBlock> hashes{};
    Gate gate(slot_);
    std::uint64_t bar = 0;  // a pair whose hash is above it cannot enter
    const auto refresh = [&] {
      if (same_seen_ && firsts_.size() >= 2) gate.set(best, key_of(false, firsts_[0], firsts_[1], 0));
      bar = gate.bar();
    };
    refresh();
    for (std::uint64_t r = begin; r < end; ++r) {
      const std::uint64_t hi = firsts_[r];
      const std::string_view text = std::string_view(graph_.candidates[hi]).substr(shared_);
      for (std::uint64_t from = 0; from < r; from += kBlock) {
        const std::uint64_t lanes = std::min<std::uint64_t>(kBlock, r - from);
        // Pairs joined by a skipped pair take their exact representative.
        if (skipped_across_[r]) {
          for (std::uint64_t i = from; i < from + lanes; ++i) {
            offer_exact(firsts_[i], hi, best, key_of);
            refresh();
          }
          continue;
        }
        for (auto it = std::lower_bound(skipped_rows_.begin(), skipped_rows_.end(), from);
             it != skipped_rows_.end() && *it < from + lanes; ++it) {
          offer_exact(firsts_[*it], hi, best, key_of);
          refresh();
        }
        const std::uint64_t least = detail::feed_states(prefixes_.data() + from, hashes.data(), lanes, text);
        if (least > bar) {
          continue;  // no pair of the block can enter
        }
        for (std::uint64_t l = 0; l < lanes; ++l) {
          const std::uint64_t i = from + l;
          if (hashes[l] > bar || skipped_across_[i] || !gate.may_enter(hashes[l], firsts_[i], hi)) {
            continue;
          }
          Candidate c;
          c.key = key_of(false, firsts_[i], hi, hashes[l]);
          if (best.full() && !(c.key < best.items().back().key)) {
            continue;
          }
          fill(c, firsts_[i], hi);
          best.offer(c);
          refresh();
        }
      }
    }
  }

 private:
  static constexpr std::uint64_t kBlock = 256;

  // Where every pair's key before the hash slot is the same (`same_seen_`),
  // whether a pair may enter the best list follows from its hash, lo and hi
  // alone; otherwise every pair may, and its whole key decides.
  class Gate {
   public:
    explicit Gate(std::size_t slot) : slot_(slot) {}
    // `shared` is a key whose entries before the hash slot every pair shares.
    void set(const BestList& best, const std::array<std::uint64_t, 7>& shared) {
      if (!best.full()) {
        state_ = State::Open;
        return;
      }
      const auto& worst = best.items().back().key;
      const auto cut = static_cast<std::ptrdiff_t>(slot_);
      if (std::lexicographical_compare(shared.begin(), shared.begin() + cut, worst.begin(), worst.begin() + cut)) {
        state_ = State::Open;
      } else if (std::equal(shared.begin(), shared.begin() + cut, worst.begin())) {
        state_ = State::ByHash;
        bar_ = {worst[slot_], worst[slot_ + 1], worst[slot_ + 2]};
      } else {
        state_ = State::Shut;
      }
    }
    // A hash above it does not enter whatever its lo and hi.
    std::uint64_t bar() const {
      switch (state_) {
        case State::Open: return ~std::uint64_t{0};
        case State::Shut: return 0;  // may_enter refuses a hash of 0 too
        case State::ByHash: return bar_[0];
      }
      return ~std::uint64_t{0};
    }
    bool may_enter(std::uint64_t hash, std::uint64_t lo, std::uint64_t hi) const {
      switch (state_) {
        case State::Open: return true;
        case State::Shut: return false;
        case State::ByHash:
          return hash < bar_[0] || (hash == bar_[0] && std::array<std::uint64_t, 2>{lo, hi} <
                                                           std::array<std::uint64_t, 2>{bar_[1], bar_[2]});
      }
      return true;
    }

   private:
    enum class State { Open, Shut, ByHash };
    std::size_t slot_;
    State state_ = State::Open;
    std::array<std::uint64_t, 3> bar_{};
  };

  void fill(Candidate& c, std::uint64_t lo, std::uint64_t hi) const {
    const std::uint64_t a = graph_.group_of[lo];
    const std::uint64_t b = graph_.group_of[hi];
    c.g = std::min(a, b);
    c.h = std::max(a, b);
    c.lo = lo;
    c.hi = hi;
    c.gain = 1;
  }

  template <class KeyOf>
  void offer_exact(std::uint64_t x, std::uint64_t y, BestList& best, KeyOf&& key_of) const {
    const Representative rep = ctx_.representative(graph_.group_of[x], graph_.group_of[y]);
    Candidate c;
    c.key = key_of(rep.skipped, rep.lo, rep.hi, ctx_.hash(rep.lo, rep.hi));
    fill(c, x, y);
    c.lo = rep.lo;
    c.hi = rep.hi;
    best.offer(c);
  }

  const PreferenceGraph& graph_;
  const Context& ctx_;
  std::size_t slot_;       // the key's hash slot; lo and hi follow it
  bool same_seen_ = true;  // every first member has been compared as often
  std::vector<std::uint64_t> firsts_;    // each group's first member, ascending
  std::size_t shared_ = 0;               // bytes every first member's id starts with
  std::vector<std::uint64_t> prefixes_;  // per entry of firsts_: its hash prefix, then the shared bytes
  std::vector<bool> skipped_across_;     // per entry of firsts_: a skipped pair joins its group to another
  std::vector<std::uint64_t> skipped_rows_;  // ascending: the entries of firsts_ with skipped_across_
};

std::vector<NextQuestion> maximize_step(const PreferenceGraph& graph, const Context& ctx, std::uint64_t limit,
                                        QuestionReason reason, const std::vector<bool>* touching) {
  if (limit == 0) {
    return {};
  }
  if (touching == nullptr && all_incomparable(graph)) {
    const EdgelessScan pairs(graph, ctx, 4);
    const auto key_of = [&](bool skipped, std::uint64_t lo, std::uint64_t hi, std::uint64_t hash) {
      return std::array<std::uint64_t, 7>{skipped ? 1U : 0U, descending(1), ctx.seen(lo, hi), descending(1), hash, lo,
                                          hi};
    };
    const std::uint64_t rows = pairs.rows();
    const BestList best = scan_rows(rows, rows * (rows - 1) / 2, limit, [](std::uint64_t r) { return r; },
                                    [&](std::uint64_t begin, std::uint64_t end, BestList& list) {
                                      pairs.scan(begin, end, list, key_of);
                                    });
    return to_questions(graph, best, reason);
  }
  const BitMatrix up = graph.at_or_below.transposed();
  const auto scan = [&](std::uint64_t h_begin, std::uint64_t h_end, BestList& best) {
  PairCounts counts(graph, up);
  HashBatch hashes(ctx, graph, best, 4);
  for_each_incomparable_pair(graph, counts, h_begin, h_end, [&](std::uint64_t g, std::uint64_t h, PairCounts& pc) {
    if (touching != nullptr && !(*touching)[g] && !(*touching)[h]) {
      return;
    }
    const Representative rep = ctx.representative(g, h);
    Candidate c;
    // A key that loses even with the bound on its gain cannot enter.
    c.key = {rep.skipped ? 1U : 0U, descending(ctx.gain_bound(g, h)), 0, 0, 0, 0, 0};
    if (!best.could_enter(c.key, 2)) {
      return;
    }
    // intersection_count(h, g) first: on a decision ordered nearly through
    // it visits fewer groups than the other (measured), and mostly decides
    // alone.
    const std::uint64_t y = pc.from(g);
    c.key = {rep.skipped ? 1U : 0U, descending(std::min(y, ctx.count_bound(g, h))), 0, 0, 0, 0, 0};
    if (!best.could_enter(c.key, 2)) {
      return;
    }
    const std::uint64_t x = pc.toward(g);
    const std::uint64_t gain = std::min(x, y);
    const std::uint64_t spread = std::max(x, y);
    c.key = {rep.skipped ? 1U : 0U, descending(gain), ctx.seen(rep.lo, rep.hi), descending(spread), 0, 0, 0};
    if (!best.could_enter(c.key, 4)) {
      return;  // beaten before the hash; spare computing it
    }
    c.key = {rep.skipped ? 1U : 0U, descending(gain), ctx.seen(rep.lo, rep.hi), descending(spread), 0, rep.lo, rep.hi};
    c.g = g;
    c.h = h;
    c.lo = rep.lo;
    c.hi = rep.hi;
    c.gain = gain;
    hashes.add(c);
  });
  hashes.flush();
  };
  const BestList best = scan_rows(graph.group_count(), incomparable_pairs(graph), limit,
                                  [](std::uint64_t h) { return h; }, scan);
  return to_questions(graph, best, reason);
}

std::vector<NextQuestion> explore_step(const PreferenceGraph& graph, const Context& ctx, std::uint64_t limit) {
  BestList best(limit);
  if (limit == 0) {
    return {};
  }
  const BitMatrix up = graph.at_or_below.transposed();
  PairCounts counts(graph, up);
  for_each_incomparable_pair(graph, counts, 0, graph.group_count(), [&](std::uint64_t g, std::uint64_t h,
                                                                        PairCounts& pc) {
    const Representative rep = ctx.representative(g, h);
    Candidate c;
    c.key = {rep.skipped ? 1U : 0U, ctx.seen(rep.lo, rep.hi), 0, 0, 0, 0, 0};
    // A key already beaten on the criteria before the gain cannot enter.
    if (!best.could_enter(c.key, 2)) {
      return;
    }
    const std::uint64_t gain = std::min(pc.toward(g), pc.from(g));
    c.key = {rep.skipped ? 1U : 0U, ctx.seen(rep.lo, rep.hi), descending(gain), rep.lo, rep.hi, 0, 0};
    c.g = g;
    c.h = h;
    c.lo = rep.lo;
    c.hi = rep.hi;
    c.gain = gain;
    best.offer(c);
  });
  return to_questions(graph, best, QuestionReason::Unexplored);
}

std::vector<NextQuestion> pick_one_step(const PreferenceGraph& graph, const Context& ctx, std::uint64_t limit) {
  std::vector<std::uint64_t> top;
  for (std::uint64_t g = 0; g < graph.group_count(); ++g) {
    if (graph.above_count[g] == 0) {
      top.push_back(g);
    }
  }
  if (top.size() < 2 || limit == 0) {
    return {};
  }
  BestList best(limit);
  for (std::size_t i = 0; i < top.size(); ++i) {
    for (std::size_t j = i + 1; j < top.size(); ++j) {
      const Representative rep = ctx.representative(top[i], top[j]);
      Candidate c;
      c.key = {rep.skipped ? 1U : 0U, descending(graph.below_count[top[i]] + graph.below_count[top[j]]), rep.lo,
               rep.hi, 0, 0, 0};
      c.g = top[i];
      c.h = top[j];
      c.lo = rep.lo;
      c.hi = rep.hi;
      best.offer(c);
    }
  }
  std::vector<NextQuestion> out = to_questions(graph, best, QuestionReason::NarrowTop);
  for (std::size_t q = 0; q < out.size(); ++q) {
    out[q].expected_gain = ctx.gain_spread(best.items()[q].g, best.items()[q].h).first;
  }
  return out;
}

std::vector<NextQuestion> shortlist_step(const PreferenceGraph& graph, const Context& ctx, std::uint64_t k,
                                         std::uint64_t limit) {
  const std::uint64_t n = graph.candidates.size();
  if (k == 0) {
    return {};
  }
  if (k >= n) {
    return maximize_step(graph, ctx, limit, QuestionReason::MaximizeInference, nullptr);
  }
  const std::vector<GroupPosition> positions = group_positions(graph);
  std::vector<std::uint64_t> boundary;
  std::vector<bool> in_boundary(graph.group_count(), false);
  for (const GroupPosition& p : positions) {
    if (p.best <= k && k < p.worst) {
      boundary.push_back(p.group);
      in_boundary[p.group] = true;
    }
  }
  if (boundary.empty() || limit == 0) {
    return {};
  }
  const auto is_in = [&](std::uint64_t g) { return n - graph.below_count[g] <= k; };
  std::vector<std::uint64_t> frontier;
  for (const std::uint64_t g : boundary) {
    const auto& above = graph.at_or_above[g];
    if (std::all_of(above.begin() + 1, above.end(), is_in)) {
      frontier.push_back(g);
    }
  }
  const std::uint64_t f = frontier.size();
  if (f >= 2 && f == graph.group_count() && all_incomparable(graph)) {
    // Every below_count is 0, so only the skips and the hashes order the pairs.
    const EdgelessScan pairs(graph, ctx, 3);
    const auto key_of = [](bool skipped, std::uint64_t lo, std::uint64_t hi, std::uint64_t hash) {
      return std::array<std::uint64_t, 7>{skipped ? 1U : 0U, 0, 0, hash, lo, hi, 0};
    };
    const BestList best = scan_rows(f, f * (f - 1) / 2, limit, [](std::uint64_t r) { return r; },
                                    [&](std::uint64_t begin, std::uint64_t end, BestList& list) {
                                      pairs.scan(begin, end, list, key_of);
                                    });
    std::vector<NextQuestion> out = to_questions(graph, best, QuestionReason::ShortlistBoundary);
    for (std::size_t q = 0; q < out.size(); ++q) {
      out[q].expected_gain = ctx.gain_spread(best.items()[q].g, best.items()[q].h).first;
    }
    return out;
  }
  const auto scan = [&](std::uint64_t i_begin, std::uint64_t i_end, BestList& best) {
    HashBatch hashes(ctx, graph, best, 3);
    for (std::uint64_t i = i_begin; i < i_end; ++i) {
      for (std::uint64_t j = i + 1; j < f; ++j) {
        const std::uint64_t g = frontier[i];
        const std::uint64_t h = frontier[j];
        if (!graph.incomparable.test(g, h)) {
          continue;
        }
        const Representative rep = ctx.representative(g, h);
        const std::uint64_t b1 = graph.below_count[g];
        const std::uint64_t b2 = graph.below_count[h];
        Candidate c;
        c.key = {rep.skipped ? 1U : 0U, b1 + b2, b1 > b2 ? b1 - b2 : b2 - b1, 0, rep.lo, rep.hi, 0};
        if (!best.could_enter(c.key, 3)) {
          continue;  // beaten before the hash
        }
        c.g = g;
        c.h = h;
        c.lo = rep.lo;
        c.hi = rep.hi;
        hashes.add(c);
      }
    }
    hashes.flush();
  };
  const BestList best = scan_rows(f, f * (f - 1) / 2, limit, [&](std::uint64_t i) { return f - 1 - i; }, scan);
  if (!best.items().empty()) {
    std::vector<NextQuestion> out = to_questions(graph, best, QuestionReason::ShortlistBoundary);
    for (std::size_t q = 0; q < out.size(); ++q) {
      out[q].expected_gain = ctx.gain_spread(best.items()[q].g, best.items()[q].h).first;
    }
    return out;
  }
  return maximize_step(graph, ctx, limit, QuestionReason::ShortlistBoundary, &in_boundary);
}

std::vector<NextQuestion> conflict_step(const PreferenceGraph& graph, std::uint64_t count,
                                        const OptionalParty& party) {
  for (std::size_t c = 0; c < graph.conflicts.size() && c < graph.party_conflicts.size(); ++c) {
    const auto entry = graph.party_conflicts[c].find(party);
    if (entry == graph.party_conflicts[c].end()) {
      continue;
    }
    // (assertion rank, lo, hi) per judgement, in question order; a pair
    // takes the smallest rank of its judgements. Whether a pair is skipped
    // or superseded depends on the pair alone, so only the pairs reached in
    // that order are looked up.
    std::vector<std::array<std::uint64_t, 3>> ordered;
    ordered.reserve(entry->second.size());
    for (const JudgementEdge& edge : entry->second) {
      const auto x = graph.index_of.find(edge.first());
      const auto y = graph.index_of.find(edge.second());
      if (x == graph.index_of.end() || y == graph.index_of.end()) {
        continue;
      }
      ordered.push_back({edge.is_tie() ? 1U : 0U, std::min(x->second, y->second), std::max(x->second, y->second)});
    }
    std::sort(ordered.begin(), ordered.end());
    const auto first_tie = std::find_if(ordered.begin(), ordered.end(), [](const auto& q) { return q[0] != 0; });
    std::vector<NextQuestion> out;
    for (auto q = ordered.begin(); q != ordered.end() && out.size() < count; ++q) {
      const std::uint64_t lo = (*q)[1];
      const std::uint64_t hi = (*q)[2];
      if (q != ordered.begin() && *(q - 1) == *q) {
        continue;  // the same pair again
      }
      if (q >= first_tie && std::binary_search(ordered.begin(), first_tie, std::array<std::uint64_t, 3>{0, lo, hi})) {
        continue;  // the pair took rank 0 already
      }
      if (graph.skipped_pairs.contains(lo, hi) || graph.superseded_keys.contains(JudgementKey{lo, hi, party})) {
        continue;
      }
      out.push_back({graph.candidates[lo], graph.candidates[hi], QuestionReason::ResolveConflict, 0});
    }
    if (out.empty()) {
      continue;
    }
    return out;
  }
  return {};
}

}  // namespace

std::vector<NextQuestion> party_questions(const PreferenceGraph& graph, std::uint64_t count,
                                         const OptionalParty& party) {
  if (graph.candidates.size() < 2 || count == 0) {
    return {};
  }
  return conflict_step(graph, count, party);
}

std::vector<NextQuestion> goal_questions(const PreferenceGraph& graph, const RankingGoal& goal, std::uint64_t count) {
  if (graph.candidates.size() < 2 || count == 0) {
    return {};
  }
  const Context ctx(graph);
  switch (goal.kind) {
    case RankingGoal::Kind::Explore: return explore_step(graph, ctx, count);
    case RankingGoal::Kind::PickOne: return pick_one_step(graph, ctx, count);
    case RankingGoal::Kind::Shortlist: return shortlist_step(graph, ctx, goal.k, count);
    case RankingGoal::Kind::RankAll:
      return maximize_step(graph, ctx, count, QuestionReason::MaximizeInference, nullptr);
  }
  return {};
}

std::vector<NextQuestion> elicit(const PreferenceGraph& graph, const RankingGoal& goal, std::uint64_t count,
                                 const OptionalParty& party) {
  if (goal.kind == RankingGoal::Kind::Explore) {
    return goal_questions(graph, goal, count);
  }
  std::vector<NextQuestion> questions = party_questions(graph, count, party);
  if (questions.size() >= count) {
    return questions;
  }
  const std::vector<NextQuestion> rest = goal_questions(graph, goal, count - questions.size());
  questions.insert(questions.end(), rest.begin(), rest.end());
  return questions;
}

}  // namespace kestrabel::kernel
