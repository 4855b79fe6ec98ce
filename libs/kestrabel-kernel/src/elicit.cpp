// Elicitation: the comparisons worth asking next for a goal.

#include "kestrabel/kernel/elicit.hpp"

#include <algorithm>
#include <array>
#include <map>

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

std::uint64_t pair_hash(std::string_view lo, std::string_view hi) {
  constexpr std::uint64_t offset_basis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  std::uint64_t hash = offset_basis;
  const auto feed = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= prime;
  };
  for (const char ch : lo) feed(static_cast<unsigned char>(ch));
  feed(0xFF);
  for (const char ch : hi) feed(static_cast<unsigned char>(ch));
  feed(0xFF);
  return hash;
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

// Calls f(h) for every h > g with bit (g, h) set.
template <class F>
void for_each_after(const BitMatrix& m, std::uint64_t g, F&& f) {
  const auto row = m.row(g);
  const std::uint64_t start = g + 1;
  for (std::uint64_t w = start / 64; w < row.size(); ++w) {
    std::uint64_t bits = row[w];
    if (w == start / 64) {
      bits &= ~std::uint64_t{0} << (start % 64);
    }
    while (bits != 0) {
      f(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits)));
      bits &= bits - 1;
    }
  }
}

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
  std::uint64_t hash(std::uint64_t lo, std::uint64_t hi) const {
    return pair_hash(graph_.candidates[lo], graph_.candidates[hi]);
  }
  std::pair<std::uint64_t, std::uint64_t> gain_spread(std::uint64_t g, std::uint64_t h) const {
    const std::uint64_t x = intersection_count(graph_, g, h);
    const std::uint64_t y = intersection_count(graph_, h, g);
    return {std::min(x, y), std::max(x, y)};
  }

 private:
  const PreferenceGraph& graph_;
  std::vector<IndexPair> skips_;  // sorted, one entry per skipped pair
};

std::vector<NextQuestion> to_questions(const PreferenceGraph& graph, const BestList& best, QuestionReason reason) {
  std::vector<NextQuestion> out;
  out.reserve(best.items().size());
  for (const Candidate& c : best.items()) {
    out.push_back({graph.candidates[c.lo], graph.candidates[c.hi], reason, c.gain});
  }
  return out;
}

Candidate maximize_candidate(const Context& ctx, std::uint64_t g, std::uint64_t h) {
  const Representative rep = ctx.representative(g, h);
  const auto [gain, spread] = ctx.gain_spread(g, h);
  Candidate c;
  c.key = {rep.skipped ? 1U : 0U, descending(gain), ctx.seen(rep.lo, rep.hi), descending(spread),
           ctx.hash(rep.lo, rep.hi), rep.lo, rep.hi};
  c.g = g;
  c.h = h;
  c.lo = rep.lo;
  c.hi = rep.hi;
  c.gain = gain;
  return c;
}

std::vector<NextQuestion> maximize_step(const PreferenceGraph& graph, const Context& ctx, std::uint64_t limit,
                                        QuestionReason reason, const std::vector<bool>* touching) {
  BestList best(limit);
  if (limit == 0) {
    return {};
  }
  for (std::uint64_t g = 0; g < graph.group_count(); ++g) {
    for_each_after(graph.incomparable, g, [&](std::uint64_t h) {
      if (touching != nullptr && !(*touching)[g] && !(*touching)[h]) {
        return;
      }
      best.offer(maximize_candidate(ctx, g, h));
    });
  }
  return to_questions(graph, best, reason);
}

std::vector<NextQuestion> explore_step(const PreferenceGraph& graph, const Context& ctx, std::uint64_t limit) {
  BestList best(limit);
  if (limit == 0) {
    return {};
  }
  for (std::uint64_t g = 0; g < graph.group_count(); ++g) {
    for_each_after(graph.incomparable, g, [&](std::uint64_t h) {
      const Representative rep = ctx.representative(g, h);
      Candidate c;
      c.key = {rep.skipped ? 1U : 0U, ctx.seen(rep.lo, rep.hi), 0, 0, 0, 0, 0};
      // The gain costs two intersection counts; a key already beaten on the
      // criteria before it cannot enter.
      if (!best.could_enter(c.key, 2)) {
        return;
      }
      const std::uint64_t gain = ctx.gain_spread(g, h).first;
      c.key = {rep.skipped ? 1U : 0U, ctx.seen(rep.lo, rep.hi), descending(gain), rep.lo, rep.hi, 0, 0};
      c.g = g;
      c.h = h;
      c.lo = rep.lo;
      c.hi = rep.hi;
      c.gain = gain;
      best.offer(c);
    });
  }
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
  BestList best(limit);
  for (std::size_t i = 0; i < frontier.size(); ++i) {
    for (std::size_t j = i + 1; j < frontier.size(); ++j) {
      const std::uint64_t g = frontier[i];
      const std::uint64_t h = frontier[j];
      if (!graph.incomparable.test(g, h)) {
        continue;
      }
      const Representative rep = ctx.representative(g, h);
      const std::uint64_t b1 = graph.below_count[g];
      const std::uint64_t b2 = graph.below_count[h];
      Candidate c;
      c.key = {rep.skipped ? 1U : 0U, b1 + b2, b1 > b2 ? b1 - b2 : b2 - b1, ctx.hash(rep.lo, rep.hi), rep.lo, rep.hi,
               0};
      c.g = g;
      c.h = h;
      c.lo = rep.lo;
      c.hi = rep.hi;
      best.offer(c);
    }
  }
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
    std::map<IndexPair, std::uint64_t> ranks;  // pair -> smallest assertion rank
    for (const JudgementEdge& edge : entry->second) {
      const auto x = graph.index_of.find(edge.first());
      const auto y = graph.index_of.find(edge.second());
      if (x == graph.index_of.end() || y == graph.index_of.end()) {
        continue;
      }
      const std::uint64_t lo = std::min(x->second, y->second);
      const std::uint64_t hi = std::max(x->second, y->second);
      if (graph.skipped_pairs.contains(lo, hi) || graph.superseded_keys.contains(JudgementKey{lo, hi, party})) {
        continue;
      }
      const std::uint64_t rank = edge.is_tie() ? 1 : 0;
      const auto [at, fresh] = ranks.try_emplace({lo, hi}, rank);
      if (!fresh) {
        at->second = std::min(at->second, rank);
      }
    }
    if (ranks.empty()) {
      continue;
    }
    std::vector<std::array<std::uint64_t, 3>> ordered;
    for (const auto& [pair, rank] : ranks) {
      ordered.push_back({rank, pair.first, pair.second});
    }
    std::sort(ordered.begin(), ordered.end());
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, ordered.size()));
    std::vector<NextQuestion> out;
    for (std::size_t i = 0; i < take; ++i) {
      out.push_back({graph.candidates[ordered[i][1]], graph.candidates[ordered[i][2]],
                     QuestionReason::ResolveConflict, 0});
    }
    return out;
  }
  return {};
}

}  // namespace

std::vector<NextQuestion> elicit(const PreferenceGraph& graph, const RankingGoal& goal, std::uint64_t count,
                                 const OptionalParty& party) {
  if (graph.candidates.size() < 2 || count == 0) {
    return {};
  }
  const Context ctx(graph);
  if (goal.kind == RankingGoal::Kind::Explore) {
    return explore_step(graph, ctx, count);
  }
  std::vector<NextQuestion> questions = conflict_step(graph, count, party);
  if (questions.size() >= count) {
    return questions;
  }
  const std::uint64_t limit = count - questions.size();
  std::vector<NextQuestion> rest;
  switch (goal.kind) {
    case RankingGoal::Kind::PickOne: rest = pick_one_step(graph, ctx, limit); break;
    case RankingGoal::Kind::Shortlist: rest = shortlist_step(graph, ctx, goal.k, limit); break;
    case RankingGoal::Kind::RankAll:
      rest = maximize_step(graph, ctx, limit, QuestionReason::MaximizeInference, nullptr);
      break;
    case RankingGoal::Kind::Explore: break;
  }
  questions.insert(questions.end(), rest.begin(), rest.end());
  return questions;
}

}  // namespace kestrabel::kernel
