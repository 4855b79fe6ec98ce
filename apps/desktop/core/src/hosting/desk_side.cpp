// Answering one ask on the host: the connection's machine, the corpus
// service first, then the branch of the ask. Every refusal is an ordinary
// Reply refused; nothing here closes the connection.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "kestrabel/core/composition/standings_rows.hpp"
#include "kestrabel/core/hosting/desk_side.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/present_memory.hpp"
#include "kestrabel/ingest/files/chunks.hpp"
#include "kestrabel/ingest/files/hashes.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/poll_turns.hpp"
#include "kestrabel/oplog/evidence.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/oplog/validate.hpp"
#include "kestrabel/store/annotations.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/media.hpp"
#include "kestrabel/store/provenance.hpp"
#include "kestrabel/store/workspaces.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrabel::core::hosting {

namespace {

using network::Ask;
using network::AskIdentity;
using network::Reply;

// After a piece, the same joiner's ask for the next one usually comes
// within a fraction of a millisecond: the connection's loop polls for it
// for a while (see poll_while). Each loop is a thread of its own, so the
// count is the loop's.
constexpr auto kPollForNextPiece = std::chrono::microseconds(300);
thread_local std::uint64_t pieces_answered = 0;

constexpr std::string_view kNotOffering = "this host is not offering that decision";
constexpr std::string_view kNoLongerOffering = "this host is no longer offering that decision";
constexpr std::string_view kCouldNotRead = "this host could not read that decision";
constexpr std::string_view kJoinFirst = "join first, and with the senses you mean to use";
constexpr std::string_view kNothingInformative = "nothing informative on this evidence that you are not already holding";
constexpr std::string_view kNoSuchLease = "no such lease";
constexpr std::string_view kOtherDecision = "that comparison belongs to another decision";
constexpr std::string_view kNotInPair = "that content is not part of the pair you were given";
constexpr std::string_view kCandidateNotInPair = "that candidate is not one of the pair you were given";
constexpr std::string_view kNoLongerHolds = "this host no longer holds that candidate";
constexpr std::string_view kTooLarge = "that file is too large to send whole; ask for it in pieces";
constexpr std::string_view kNameOne =
    "name a candidate, or both sides of a comparison \xe2\x80\x94 not neither, and not half a pair";
constexpr std::string_view kNoSurvey = "this desk does not answer for a content survey";

Reply refused(std::string_view because) { return Reply{Reply::Refused{std::string(because)}}; }

// Any value the records write, as a free value: keys in ascending byte
// order at every depth, non-finite numbers null (the writer's rule).
template <class T>
json::Value free_value(const T& value) {
  json::Writer w;
  w.write(value);
  auto read = json::read_body_with(w.take(), [](json::Source& s) { return json::read_free_value(s); });
  return read ? std::move(read).value() : json::Value();
}

Sense sense_of(records::MediaKind kind) {
  switch (kind) {
    case records::MediaKind::Image: return Sense::Image;
    case records::MediaKind::Audio: return Sense::Audio;
    case records::MediaKind::Video: return Sense::Video;
    case records::MediaKind::Text:
    case records::MediaKind::Document: return Sense::Text;
    case records::MediaKind::Other: return Sense::Files;
  }
  return Sense::Files;
}

bool slice_holds(const std::vector<Sense>& slice, Sense s) { return std::find(slice.begin(), slice.end(), s) != slice.end(); }

// The last path component as Unicode text, invalid bytes replaced.
std::string called_of(const std::string& path) {
  const std::filesystem::path p(path);
  std::string name = p.filename().string();
  if (name.empty()) name = path;
  std::string out;
  std::string_view rest = name;
  while (!rest.empty()) {
    std::size_t good = 0;
    while (good < rest.size()) {
      const auto lead = static_cast<unsigned char>(rest[good]);
      std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
      if (n == 0 || good + n > rest.size() || !is_valid_utf8(rest.substr(good, n))) break;
      good += n;
    }
    out.append(rest.substr(0, good));
    rest.remove_prefix(good);
    if (!rest.empty()) {
      out += "\xef\xbf\xbd";
      rest.remove_prefix(1);
    }
  }
  return out;
}

// The standing over the graphs of the layers holding answers.
network::Reply standing_reply(const std::vector<LayerGraph>& layers) {
  Reply::Standing out;
  bool met = !layers.empty();
  for (const LayerGraph& layer : layers) {
    const kernel::Ranking r = kernel::ranking(*layer.graph, layer.goal);
    out.settled += r.stats.direct_relations;
    out.unknown += r.stats.unresolved_pairs;
    out.conflicts += r.stats.conflicted_pairs;
    using K = kernel::OrderStatus::Kind;
    const K k = r.status.kind;
    if (k != K::TotalOrder && k != K::TopKResolved && k != K::BestOnlyResolved) met = false;
  }
  out.goal_met = met;
  return Reply{out};
}

}  // namespace

WorkspaceState::Lock take_store(WorkspaceState& workspace) {
  auto held = workspace.lock();
  if (!held) throw network::PoisonedLock("store");
  return std::move(held).value();
}

std::optional<std::string> file_content_hash(WorkspaceState& workspace, ContentHashes& known, const std::string& path) {
  const auto before = ContentHashes::facts_of(path);
  if (!before) return std::nullopt;
  if (auto hash = known.known(path, *before)) return hash;
  auto fingerprint = ingest::file_fingerprint(path);
  if (!fingerprint) return std::nullopt;
  auto stored = with_store(workspace, [&](store::Connection& db) { return store::load_content_hash(db, *fingerprint); });
  std::string hash;
  if (stored && *stored) {
    hash = **stored;
  } else {
    // Read whole with no lock held: the store waits for no file.
    auto file = ingest::open_ordinary_file(path);
    if (!file) return std::nullopt;
    auto hashed = ingest::file_sha256(*file);
    if (!hashed) return std::nullopt;
    hash = std::move(*hashed);
    with_store(workspace, [&](store::Connection& db) {
      (void)store::store_content_hash(db, *fingerprint, hash);
      return true;
    });
  }
  // Kept only when the file did not change while it was read.
  if (ContentHashes::facts_of(path) == before) known.keep(path, *before, hash);
  return hash;
}

json::Value evidence_body(const store::Candidate& candidate, const std::vector<Sense>& slice) {
  json::Object members;
  if (slice_holds(slice, Sense::Text)) {
    members.push_back({"title", json::Value(candidate.title)});
    if (candidate.subtitle) members.push_back({"subtitle", json::Value(*candidate.subtitle)});
    if (candidate.content) members.push_back({"content", json::Value(*candidate.content)});
  }
  if (slice_holds(slice, Sense::Figures)) {
    json::Array attributes;
    for (const auto& [name, value] : candidate.attributes) {
      attributes.push_back(json::Value(json::Array{json::Value(name), free_value(value)}));
    }
    members.push_back({"attributes", json::Value(std::move(attributes))});
  }
  return json::Value(std::move(members)).canonical();
}

DeskSide::DeskSide(WorkspaceState& ws, GatheringSide& g) : workspace(ws), gathering(g) {}

std::optional<network::DeskQuestion> DeskSide::read_desk_question(std::string_view decision) {
  return with_store(workspace, [&](store::Connection& db) -> std::optional<network::DeskQuestion> {
    std::lock_guard hold(desks_lock);
    auto offered = desks.offered.find(std::string(decision));
    if (offered == desks.offered.end()) return std::nullopt;
    auto criterion = desk_criterion(db, offered->first, offered->second);
    if (!criterion) return std::nullopt;
    return network::DeskQuestion{criterion->first, criterion->second};
  });
}

std::vector<network::Offer> DeskSide::list_offers() {
  return with_store(workspace, [&](store::Connection& db) {
    std::vector<network::Offer> out;
    {
      std::lock_guard hold(desks_lock);
      for (const auto& [decision, name] : desks.offered) out.push_back({decision, name, 0});
    }
    for (auto& offer : out) {
      auto ids = store::load_active_candidate_ids(db, offer.decision);
      offer.candidates = ids ? ids->size() : 0;
    }
    return out;
  });
}

bool DeskSide::holds_lease(std::string_view decision, std::string_view judge) {
  std::lock_guard hold(desks_lock);
  for (const auto& [id, record] : desks.leases) {
    if (record.decision == decision && record.lease.judge == judge) return true;
  }
  return false;
}

void DeskSide::open_offer(const std::string& decision, const std::string& name) {
  std::vector<records::Instance> machines;
  {
    std::lock_guard hold(desks_lock);
    desks.offered.insert_or_assign(decision, name);
    if (auto seated = desks.seated.find(decision); seated != desks.seated.end()) {
      for (const auto& [id, seat] : seated->second) {
        seat_at_layer_desk(layer_desk_entry(desks, decision, layer_of_senses(seat.judge.senses)), seat.judge);
        if (seat.machine) machines.push_back(*seat.machine);
      }
    }
  }
  if (!machines.empty()) gathering.offer_reopened(decision, machines);
}

std::vector<std::string> DeskSide::close_offer(const std::string& decision) {
  graphs.forget(decision);
  std::lock_guard hold(desks_lock);
  std::vector<std::string> machines;
  desks.offered.erase(decision);
  std::erase_if(desks.desks, [&](const auto& entry) { return entry.first.first == decision; });
  std::erase_if(desks.leases, [&](const auto& entry) { return entry.second.decision == decision; });
  if (auto seated = desks.seated.find(decision); seated != desks.seated.end()) {
    for (const auto& [id, seat] : seated->second) {
      if (seat.machine) machines.push_back(seat.machine->id);
    }
  }
  return machines;
}

Reply DeskSide::answer_ask(Ask ask, const std::optional<AskIdentity>& who) {
  const bool counted = std::holds_alternative<Ask::Next>(ask.value) || std::holds_alternative<Ask::Judge>(ask.value);
  if (counted) ++asking;
  struct Done {
    std::atomic<int>& asking;
    bool counted;
    ~Done() {
      if (counted) --asking;
    }
  } done{asking, counted};
  std::optional<std::string> machine;
  if (who) {
    std::lock_guard hold(desks_lock);
    if (auto seated = desks.seated.find(who->decision); seated != desks.seated.end()) {
      if (auto seat = seated->second.find(who->judge); seat != seated->second.end() && seat->second.machine) {
        machine = seat->second.machine->id;
      }
    }
  }
  auto served = gathering.serve_corpus_ask(std::move(ask), machine);
  if (auto* reply = std::get_if<Reply>(&served)) return std::move(*reply);
  return answer_branch(std::get<Ask>(served), who);
}

boost::asio::awaitable<Reply> DeskSide::answer_ask_on(Ask ask, std::optional<AskIdentity> who) {
  // What reads or hashes whole files runs on the blocking pool, so that a
  // large file held by one joiner never holds up the server thread its
  // neighbours share. A piece (one read of at most 256 KiB, its file found
  // by a stat) is cheaper answered where it is than handed over twice. Next
  // and judge wait for the store and compute: on the pool, several at once.
  const bool blocks = std::holds_alternative<Ask::Listing>(ask.value) || std::holds_alternative<Ask::Peer>(ask.value) ||
                      std::holds_alternative<Ask::Evidence>(ask.value) || std::holds_alternative<Ask::Blob>(ask.value) ||
                      std::holds_alternative<Ask::Pieces>(ask.value) || std::holds_alternative<Ask::Next>(ask.value) ||
                      std::holds_alternative<Ask::Judge>(ask.value);
  if (!blocks) {
    const bool piece = std::holds_alternative<Ask::Piece>(ask.value);
    Reply reply = answer_ask(std::move(ask), who);
    if (piece) {
      const auto executor = co_await boost::asio::this_coro::executor;
      const std::uint64_t answered = ++pieces_answered;
      network::poll_while(executor, [answered] { return pieces_answered == answered; }, kPollForNextPiece);
    }
    co_return reply;
  }
  auto job = [this, a = std::move(ask), w = std::move(who)]() mutable { return answer_ask(std::move(a), w); };
  auto answering = network::on_blocking_pool(std::move(job));
  Reply reply = co_await std::move(answering);
  co_return reply;
}

Reply DeskSide::answer_branch(Ask& ask, const std::optional<AskIdentity>& who) {
  return std::visit(
      [&](auto& a) -> Reply {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Ask::Join>) {
          return join(a, who);
        } else if constexpr (std::is_same_v<A, Ask::TheQuestion>) {
          auto question = read_desk_question(a.decision);
          if (!question) return refused(kNotOffering);
          return Reply{Reply::Question{question->criterion, question->criterion_version}};
        } else if constexpr (std::is_same_v<A, Ask::Next>) {
          return next(a);
        } else if constexpr (std::is_same_v<A, Ask::Evidence>) {
          return evidence(a, who);
        } else if constexpr (std::is_same_v<A, Ask::Blob>) {
          return blob(a, who);
        } else if constexpr (std::is_same_v<A, Ask::Pieces>) {
          return pieces(a, who);
        } else if constexpr (std::is_same_v<A, Ask::Piece>) {
          return piece(a, who);
        } else if constexpr (std::is_same_v<A, Ask::Judge>) {
          return judge(a, who);
        } else if constexpr (std::is_same_v<A, Ask::GiveUp>) {
          return give_up(a, who);
        } else if constexpr (std::is_same_v<A, Ask::Standing>) {
          return standing(a.decision);
        } else if constexpr (std::is_same_v<A, Ask::Annotations>) {
          return annotations(a);
        } else {
          return refused(kNoSurvey);
        }
      },
      ask.value);
}

// Seats the judge. The host server refuses every join it opens ("joining
// goes through pairing, not through an ask"), so this branch serves the
// confirming step only.
Reply DeskSide::join(Ask::Join& join, const std::optional<AskIdentity>& who) {
  const std::string layer = layer_of_senses(join.judge.senses);
  {
    std::lock_guard hold(desks_lock);
    if (!desks.offered.contains(join.decision)) return refused(kNotOffering);
    auto& seats = desks.seated[join.decision];
    if (seats.size() >= kMostSeats && !seats.contains(join.judge.id)) return refused(kNotOffering);
    seats.insert_or_assign(join.judge.id, Seat{join.judge, join.instance});
    Desk& desk = layer_desk_entry(desks, join.decision, layer);
    if (who && who->judge == join.judge.id && who->decision == join.decision) {
      reseat_at_layer_desk(desk, join.judge);
      for (const auto& id : leases_of_judge(desks, who->decision, who->judge)) {
        auto record = remove_lease_record(desks, id);
        if (!record) continue;
        if (Desk* at = find_layer_desk(desks, record->decision, record->layer)) take_lease(*at, record->internal);
      }
    } else {
      seat_at_layer_desk(desk, join.judge);
    }
  }
  if (join.instance) gathering.machine_joined(join.decision, *join.instance);
  return Reply{Reply::Recorded{false}};
}

namespace {

// The goal's questions for `limit` from the list: its first ones when it was
// computed on the graph at hand; from an older list, the first ones still
// unknown on that graph.
std::vector<kernel::NextQuestion> goal_part(const QuestionList& list, const LayerGraph& graph, std::uint64_t limit) {
  std::vector<kernel::NextQuestion> out;
  for (const auto& q : list.questions) {
    if (out.size() >= limit) break;
    if (list.version != graph.version) {
      auto relation = kernel::relation(*graph.graph, q.left, q.right);
      if (!relation || relation.value().word != kernel::RelationWord::Unknown) continue;
    }
    out.push_back(q);
  }
  return out;
}

// The most questions a shared list is computed for: the count of a desk
// with this many leases out.
constexpr std::uint64_t kListedLeases = 64;

// A file of at most `cap` bytes as base64 (nothing when larger), read a
// piece at a time into the text, so that no copy of the whole file is held
// beside it. Pieces are a multiple of 3 bytes, so their codes join.
Result<std::optional<std::string>, ingest::FileError> read_file_base64(const std::string& path, std::uint64_t cap) {
  KESTRABEL_TRY(ingest::OpenFile file, ingest::open_ordinary_file(path));
  KESTRABEL_TRY(ingest::FileFacts facts, file.facts());
  if (facts.size > cap) return std::optional<std::string>{};
  constexpr std::size_t kPiece = 3 * 65'536;
  std::vector<std::uint8_t> piece(kPiece);
  std::string text;
  text.reserve(static_cast<std::size_t>((facts.size + 2) / 3 * 4));
  make_present(text.data(), text.capacity());
  std::uint64_t got = 0;
  std::size_t held = 0;  // bytes in the piece not yet encoded
  for (;;) {
    KESTRABEL_TRY(std::size_t n, file.read(std::span(piece).subspan(held)));
    got += n;
    // One byte past the cap tells a file that grew meanwhile.
    if (got > cap) return std::optional<std::string>{};
    held += n;
    const std::size_t whole = n == 0 ? held : held / 3 * 3;
    network::append_base64(text, std::span<const std::uint8_t>(piece.data(), whole));
    std::copy(piece.begin() + static_cast<std::ptrdiff_t>(whole), piece.begin() + static_cast<std::ptrdiff_t>(held),
              piece.begin());
    held -= whole;
    if (n == 0) break;
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

// The graph is read under "store"; the goal's questions are computed under
// no lock, shared by the asks that come while they are computed; the lease
// is chosen under "desks". An ask that finds the desk grown meanwhile beyond
// what its list holds computes again.
Reply DeskSide::next(const Ask::Next& ask) {
  const std::string layer = layer_of_senses(ask.slice);
  struct Read {
    LayerGraph graph;
    std::pair<std::string, std::uint32_t> criterion;
  };
  auto read = with_store(workspace, [&](store::Connection& db) -> std::variant<Reply, Read> {
    auto criterion = graphs.refresh(db, ask.decision);
    if (!criterion) return refused(kCouldNotRead);
    std::string offered_name;
    {
      std::lock_guard hold(desks_lock);
      auto offered = desks.offered.find(ask.decision);
      if (offered == desks.offered.end()) return refused(kNoLongerOffering);
      offered_name = offered->second;
    }
    if (!*criterion) return refused(kCouldNotRead);
    return Read{{}, desk_criterion_of(**criterion, offered_name)};
  });
  if (auto* reply = std::get_if<Reply>(&read)) return std::move(*reply);
  Read& at = std::get<Read>(read);
  // The layer's graph is built, when an answer changed it, with "store"
  // released; a decision no longer kept is read under it again.
  auto kept = graphs.kept_layer(ask.decision, layer);
  if (!kept) kept = with_store(workspace, [&](store::Connection& db) { return graphs.layer(db, ask.decision, layer); });
  if (!*kept) return refused(kCouldNotRead);
  at.graph = std::move(**kept);
  const bool explore = at.graph.goal.kind == kernel::RankingGoal::Kind::Explore;

  bool fresh = false;  // the list computed for the graph at hand, not shared
  for (int attempt = 0;; ++attempt) {
    std::uint64_t listed = 0;
    {
      std::lock_guard hold(desks_lock);
      if (!desks.offered.contains(ask.decision)) return refused(kNoLongerOffering);
      Desk* desk = find_layer_desk(desks, ask.decision, layer);
      if (desk == nullptr) return refused(kJoinFirst);
      auto wanted = lease_wanted(*desk, ask.judge, ask.slice);
      if (!wanted) {
        if (auto held = held_lease(ask.decision, layer, *desk, ask.judge)) return Reply{Reply::Comparison{*held}};
        return Reply{Reply::Wait{std::string(kNothingInformative)}};
      }
      std::uint64_t hands = 0;
      for (const auto& [id, judge] : desk->judges) hands += judge.concurrency;
      listed = std::max(wanted->count, 4 + 4 * std::min(hands, kListedLeases));
    }
    auto [list, behind] = fresh ? Listed{graphs.compute_list(ask.decision, layer, at.graph, listed), false}
                                : graphs.question_list(ask.decision, layer, at.graph, listed, asking.load() <= 1);
    if (behind) {
      std::weak_ptr<DeskSide> weak = weak_from_this();
      if (weak.expired()) {
        list = graphs.compute_list(ask.decision, layer, at.graph, listed);  // no owner to keep it alive behind
      } else {
        boost::asio::post(network::host_blocking_pool(), [weak, decision = ask.decision, layer, graph = at.graph, listed] {
          if (auto side = weak.lock()) (void)side->graphs.compute_list(decision, layer, graph, listed);
        });
      }
    }

    std::lock_guard hold(desks_lock);
    if (!desks.offered.contains(ask.decision)) return refused(kNoLongerOffering);
    Desk* desk = find_layer_desk(desks, ask.decision, layer);
    if (desk == nullptr) return refused(kJoinFirst);
    auto wanted = lease_wanted(*desk, ask.judge, ask.slice);
    if (!wanted) {
      if (auto held = held_lease(ask.decision, layer, *desk, ask.judge)) return Reply{Reply::Comparison{*held}};
      return Reply{Reply::Wait{std::string(kNothingInformative)}};
    }
    // elicit's questions, in its two parts.
    std::vector<kernel::NextQuestion> offered;
    if (!explore) offered = kernel::party_questions(*at.graph.graph, wanted->count, wanted->party);
    const std::uint64_t limit = wanted->count - std::min<std::uint64_t>(offered.size(), wanted->count);
    if (limit > list->count && list->questions.size() >= list->count && attempt < 2) continue;
    const std::size_t party = offered.size();
    for (auto& q : goal_part(*list, at.graph, limit)) offered.push_back(std::move(q));
    const std::size_t first = offered.size() - party;
    // Answers recorded after the graph at hand was read.
    if (desk->answered.size() >= kAnsweredKept && desk->answered.front().version > at.graph.version && attempt < 2) {
      continue;
    }
    std::vector<const AnsweredPair*> since;
    for (const auto& a : desk->answered) {
      if (a.version > at.graph.version) since.push_back(&a);
    }
    const auto answered_since = [&](const kernel::NextQuestion& q) {
      return std::any_of(since.begin(), since.end(), [&](const AnsweredPair* a) {
        return (a->left == q.left && a->right == q.right) || (a->left == q.right && a->right == q.left);
      });
    };
    std::erase_if(offered, answered_since);
    auto lease = choose_lease(*desk, offered, ask.judge, at.criterion.first, at.criterion.second, ask.slice);
    if (!lease) {
      // Answers recorded since the graph was read may have taken every one
      // of the list's first questions: its later ones come before a wait.
      auto later = goal_part(*list, at.graph, list->questions.size());
      later.erase(later.begin(), later.begin() + static_cast<std::ptrdiff_t>(std::min(first, later.size())));
      std::erase_if(later, answered_since);
      lease = choose_lease(*desk, later, ask.judge, at.criterion.first, at.criterion.second, ask.slice);
    }
    // Every pair of a list older than the graph at hand is taken: a list is
    // computed for that graph.
    if (!lease && list->version != at.graph.version && attempt < 2) {
      fresh = true;
      continue;
    }
    if (!lease) return Reply{Reply::Wait{std::string(kNothingInformative)}};
    LeaseRecord record{ask.decision, layer, lease->id, *lease, {}, {}};
    record.lease.id = new_lease_id();
    network::Lease sent = record.lease;
    insert_lease_record(desks, std::move(record));
    return Reply{Reply::Comparison{std::move(sent)}};
  }
}

// A judge whose hands are full asks again when the answer that gave it its
// last pair was lost on the way: it is given the pair it holds. Under
// "desks".
std::optional<network::Lease> DeskSide::held_lease(const std::string& decision, const std::string& layer,
                                                   const Desk& desk, const std::string& judge) {
  auto held = oldest_lease_in_full_hands(desk, judge);
  if (!held) return std::nullopt;
  for (const auto& [id, record] : desks.leases) {
    if (record.decision == decision && record.layer == layer && record.internal == *held) return record.lease;
  }
  return std::nullopt;
}

// The layers' graphs as the host keeps them, ranked with "store" released.
Reply DeskSide::standing(const std::string& decision) {
  if (!read_desk_question(decision)) return refused(kNoLongerOffering);
  auto layers = with_store(workspace, [&](store::Connection& db) { return graphs.judged_layers(db, decision); });
  if (!layers) return refused(kCouldNotRead);
  return standing_reply(*layers);
}

Reply DeskSide::annotations(const Ask::Annotations& ask) {
  if (!read_desk_question(ask.decision)) return refused(kNoLongerOffering);
  return with_store(workspace, [&](store::Connection& db) { return annotations_under_store(db, ask); });
}

Reply DeskSide::annotations_under_store(store::Connection& db, const Ask::Annotations& ask) {
  const bool one = ask.candidate && !ask.left && !ask.right;
  const bool pair = !ask.candidate && ask.left && ask.right;
  if (!one && !pair) return refused(kNameOne);
  auto notes = one ? store::load_candidate_annotations(db, ask.decision, *ask.candidate)
                   : store::load_comparison_annotations(db, ask.decision, *ask.left, *ask.right);
  if (!notes) return refused(kCouldNotRead);
  Reply::Annotations out;
  out.of = one ? *ask.candidate : *ask.left + " against " + *ask.right;
  for (const auto& note : *notes) {
    std::optional<std::uint32_t> version;
    if (const auto* c = std::get_if<records::AnnotationSubject::Comparison>(&note.subject.value)) {
      version = c->criterion_version;
    }
    out.items.push_back({note.id, note.author, note.note, free_value(note.locus), version});
  }
  return Reply{std::move(out)};
}

Reply DeskSide::give_up(const Ask::GiveUp& ask, const std::optional<AskIdentity>& who) {
  std::lock_guard hold(desks_lock);
  auto found = desks.leases.find(ask.lease);
  if (found == desks.leases.end() || !who || !same_judge(found->second.lease.judge, who->judge) ||
      found->second.decision != ask.decision) {
    return refused(kNoSuchLease);
  }
  auto record = remove_lease_record(desks, ask.lease);
  if (Desk* desk = find_layer_desk(desks, record->decision, record->layer)) take_lease(*desk, record->internal);
  return Reply{Reply::Recorded{false}};
}

// ---------------------------------------------------------------------------
// Evidence and files

std::optional<network::Lease> DeskSide::find_lease_pair(const std::string& lease, const std::optional<AskIdentity>& who) {
  if (!who) return std::nullopt;
  std::lock_guard hold(desks_lock);
  auto found = desks.leases.find(lease);
  if (found == desks.leases.end() || found->second.decision != who->decision ||
      !same_judge(found->second.lease.judge, who->judge)) {
    return std::nullopt;
  }
  return found->second.lease;
}

void DeskSide::note_lease_fetch(const std::string& lease, const std::optional<AskIdentity>& who,
                                const std::string& item, bool is_hash) {
  if (!who) return;
  std::lock_guard hold(desks_lock);
  auto found = desks.leases.find(lease);
  if (found == desks.leases.end() || found->second.decision != who->decision ||
      !same_judge(found->second.lease.judge, who->judge)) {
    return;
  }
  (is_hash ? found->second.hashes_served : found->second.candidates_served).insert(item);
}

// The paths of a pair's material in its slice are read from the store once
// per lease; each later ask checks with a stat that the file kept the hash
// asked for.
std::optional<std::string> DeskSide::find_lease_content(const std::string& lease, const std::string& hash,
                                                        const std::optional<AskIdentity>& who) {
  auto pair = find_lease_pair(lease, who);
  if (!pair) return std::nullopt;
  const auto still = [&](const std::string& path) {
    const auto facts = ContentHashes::facts_of(path);
    return facts && content_hashes.known(path, *facts) == hash;
  };
  {
    std::lock_guard hold(lease_paths_lock);
    if (auto found = lease_paths.find({lease, hash}); found != lease_paths.end() && still(found->second)) {
      return found->second;
    }
  }
  std::vector<std::string> paths = with_store(workspace, [&](store::Connection& db) {
    std::vector<std::string> out;
    for (const std::string* side : {&pair->left, &pair->right}) {
      auto media = store::load_media_items(db, *side);
      if (!media) continue;
      for (const auto& item : *media) {
        if (slice_holds(pair->slice, sense_of(item.kind))) out.push_back(item.path);
      }
    }
    return out;
  });
  for (const auto& path : paths) {
    if (file_content_hash(workspace, content_hashes, path) != hash) continue;
    std::lock_guard hold(lease_paths_lock);
    if (lease_paths.size() >= kLeasePathsKept) lease_paths.clear();
    lease_paths.insert_or_assign({lease, hash}, path);
    return path;
  }
  return std::nullopt;
}

Reply DeskSide::evidence(const Ask::Evidence& ask, const std::optional<AskIdentity>& who) {
  auto pair = find_lease_pair(ask.lease, who);
  if (!pair) return refused(kNoSuchLease);
  if (ask.candidate != pair->left && ask.candidate != pair->right) return refused(kCandidateNotInPair);
  auto candidate =
      with_store(workspace, [&](store::Connection& db) { return store::load_candidate(db, ask.candidate); });
  if (!candidate) return refused(kNoLongerHolds);
  Reply::Evidence out{ask.candidate, pair->slice, evidence_body(*candidate, pair->slice), {}};
  note_lease_fetch(ask.lease, who, ask.candidate, false);
  out.holdings.reserve(4);
  for (const auto& item : candidate->media) {
    const Sense sense = sense_of(item.kind);
    if (!slice_holds(pair->slice, sense)) continue;
    std::error_code error;
    const auto size = std::filesystem::file_size(item.path, error);
    if (error) continue;
    auto hash = file_content_hash(workspace, content_hashes, item.path);
    if (!hash) continue;
    if (sense == Sense::Files && size > ingest::CHUNK_MAX) cut_behind(*hash, item.path);
    out.holdings.push_back({*hash, size, called_of(item.path), sense});
  }
  return Reply{std::move(out)};
}

// A file sent in pieces is cut once, while the pair is looked at, so that
// its list is ready when the joiner opens it.
void DeskSide::cut_behind(const std::string& hash, const std::string& path) {
  {
    std::lock_guard hold(chunk_lists_lock);
    if (chunking.contains(hash) ||
        std::any_of(chunk_lists.begin(), chunk_lists.end(), [&](const auto& e) { return e.first == hash; })) {
      return;
    }
    chunking.insert(hash);
  }
  std::weak_ptr<DeskSide> weak = weak_from_this();
  if (weak.expired()) {
    std::lock_guard hold(chunk_lists_lock);
    chunking.erase(hash);
    return;
  }
  boost::asio::post(network::host_blocking_pool(), [weak, hash, path] {
    auto side = weak.lock();
    if (!side) return;
    auto chunked = ingest::chunk_file(path);
    std::lock_guard hold(side->chunk_lists_lock);
    side->chunking.erase(hash);
    if (chunked && chunked->whole == hash) side->keep_chunk_list(hash, std::move(*chunked));
  });
}

// Under chunk_lists_lock.
void DeskSide::keep_chunk_list(const std::string& hash, records::Chunked chunked) {
  std::erase_if(chunk_lists, [&](const auto& e) { return e.first == hash; });
  if (chunk_lists.size() >= kChunkListsKept) chunk_lists.pop_front();
  chunk_lists.emplace_back(hash, std::move(chunked));
}

Reply DeskSide::blob(const Ask::Blob& ask, const std::optional<AskIdentity>& who) {
  auto path = find_lease_content(ask.lease, ask.hash, who);
  if (!path) return refused(kNotInPair);
  note_lease_fetch(ask.lease, who, ask.hash, true);
  auto text = read_file_base64(*path, kWholeFileCap);
  if (!text) return refused("this host could not read that file: " + text.error().text);
  if (!*text) return refused(kTooLarge);
  return Reply{Reply::Blob{ask.hash, std::move(**text)}};
}

Reply DeskSide::pieces(const Ask::Pieces& ask, const std::optional<AskIdentity>& who) {
  auto path = find_lease_content(ask.lease, ask.hash, who);
  if (!path) return refused(kNotInPair);
  note_lease_fetch(ask.lease, who, ask.hash, true);
  {
    std::lock_guard hold(chunk_lists_lock);
    auto found = std::find_if(chunk_lists.begin(), chunk_lists.end(), [&](const auto& e) { return e.first == ask.hash; });
    if (found != chunk_lists.end()) {
      auto entry = std::move(*found);
      chunk_lists.erase(found);
      chunk_lists.push_back(std::move(entry));
      return Reply{Reply::Pieces{chunk_lists.back().second}};
    }
  }
  auto chunked = ingest::chunk_file(*path);
  if (!chunked) return refused("this host could not read that file: " + chunked.error().text);
  std::lock_guard hold(chunk_lists_lock);
  keep_chunk_list(ask.hash, *chunked);
  return Reply{Reply::Pieces{std::move(*chunked)}};
}

Reply DeskSide::piece(const Ask::Piece& ask, const std::optional<AskIdentity>& who) {
  auto path = find_lease_content(ask.lease, ask.hash, who);
  if (!path) return refused(kNotInPair);
  note_lease_fetch(ask.lease, who, ask.hash, true);
  const std::string failed = "this host could not read that part of the file: ";
  if (ask.length > kLargestPiece) {
    return refused(failed + std::to_string(ask.length) + " bytes is longer than any chunk, so no piece is that size");
  }
  auto file = ingest::open_ordinary_file(*path);
  if (!file) return refused(failed + file.error().text);
  if (auto sought = file->seek(ask.at); !sought) return refused(failed + sought.error().text);
  // One buffer per server thread: a fresh one per piece would be zeroed,
  // and at this size faulted in, on every ask.
  thread_local std::vector<std::uint8_t> bytes;
  bytes.resize(ask.length);
  auto got = file->read_full(bytes);
  if (!got) return refused(failed + got.error().text);
  if (*got < bytes.size()) return refused(failed + "failed to fill whole buffer");
  return Reply{Reply::Piece{ask.hash, ask.at, network::encode_base64(bytes)}};
}

// ---------------------------------------------------------------------------
// Judgements

// The judge's reason, when it gave one, is logged as its note on the pair
// just before the answer, in the answer's transaction (begun by the caller,
// with nothing written yet): both or neither.
Result<void> record_command_on_host(store::Connection& connection, store::Transaction& transaction,
                                    const std::string& decision, const records::Command& command,
                                    const std::string& event_id, const store::JudgementProvenance& provenance,
                                    const std::optional<records::Command>& note,
                                    const oplog::CurrentRelation* current) {
  if (note) {
    if (auto valid = oplog::validate_command(connection, decision, *note); !valid) return fail(valid.error().display());
  }
  if (auto valid = oplog::validate_command(connection, decision, command); !valid) return fail(valid.error().display());
  // A failure below leaves the caller's transaction to roll everything back.
  if (note) {
    if (auto applied = oplog::apply_and_log(connection, decision, *note); !applied) return fail(applied.error().display());
  }
  if (auto applied = oplog::apply_and_log(connection, decision, command, current); !applied) {
    return fail(applied.error().display());
  }
  if (auto noted = store::insert_judgement_provenance(connection, event_id, provenance); !noted) {
    return fail(noted.error().display());
  }
  if (auto committed = transaction.commit(); !committed) return fail(store::StoreError::sqlite(committed.error()).display());
  return {};
}

namespace {

// The judge's words as its note on the leased pair, superseding its own
// current note there; none when it said nothing, or the same words again.
// A judge seated under a blank name is named by its id (attributed_name).
store::StoreResult<std::optional<records::Command>> judges_note(store::Connection& db, const std::string& decision,
                                                                const network::Lease& lease,
                                                                const std::optional<std::string>& because) {
  if (!because) return std::optional<records::Command>();
  const std::string words(oplog::trim_white_space(*because));
  if (words.empty()) return std::optional<records::Command>();
  const std::string author = attributed_name(lease.judged_as, lease.judge);
  KESTRABEL_TRY(auto notes, store::load_comparison_annotations(db, decision, lease.left, lease.right));
  records::Annotation note;
  for (const auto& current : notes) {
    if (current.author != author) continue;
    if (current.note == words) return std::optional<records::Command>();
    note.supersedes = current.id;
    break;
  }
  note.id = new_id("note-");
  note.subject.value = records::AnnotationSubject::Comparison{lease.left, lease.right, lease.criterion_version};
  note.locus.value = records::AnnotationLocus::WholeComparison{};
  note.note = words;
  note.author = author;
  note.created = now_millis();
  return std::optional<records::Command>(records::Command{records::Command::Annotate{std::move(note)}});
}

}  // namespace

// The lease is taken out under "desks" alone, and the desk told the outcome
// once "store" is released: the store is held for the recording only.
Reply DeskSide::judge(const Ask::Judge& ask, const std::optional<AskIdentity>& who) {
  std::optional<LeaseRecord> record;
  std::optional<TakenLease> taken;
  {
    std::lock_guard hold(desks_lock);
    if (!desks.offered.contains(ask.decision)) return refused(kNoLongerOffering);
    auto found = desks.leases.find(ask.judgement.lease);
    if (found == desks.leases.end() || !who || !same_judge(found->second.lease.judge, who->judge)) {
      return refused(kNoSuchLease);
    }
    if (found->second.decision != ask.decision) return refused(kOtherDecision);
    record = remove_lease_record(desks, ask.judgement.lease);
    Desk* desk = find_layer_desk(desks, record->decision, record->layer);
    if (desk == nullptr) return refused(kNoSuchLease);
    taken = take_lease_for_judgement(*desk, record->internal);
    if (!taken) return refused(kNoSuchLease);
    // Out of the desk's leases, the pair is not yet on the record: a next
    // meanwhile skips it.
    desk->answered.push_back({kAnswering, record->lease.id, record->lease.left, record->lease.right});
    if (desk->answered.size() > kAnsweredKept) desk->answered.pop_front();
  }
  // The answer's version once recorded; none when it was not.
  std::optional<std::uint64_t> version;
  struct Settle {
    DeskSide& side;
    const LeaseRecord& record;
    const std::optional<std::uint64_t>& version;
    ~Settle() {
      try {
        settle();
      } catch (const network::PoisonedLock&) {
        // The desks are gone with their lock; nothing is left to settle.
      }
    }
    void settle() {
      std::lock_guard hold(side.desks_lock);
      Desk* desk = find_layer_desk(side.desks, record.decision, record.layer);
      if (desk == nullptr) return;
      auto at = std::find_if(desk->answered.begin(), desk->answered.end(),
                             [&](const AnsweredPair& a) { return a.lease == record.lease.id; });
      if (at == desk->answered.end()) return;
      if (version) {
        at->version = *version;
      } else {
        desk->answered.erase(at);
      }
    }
  } settle{*this, *record, version};
  std::string file;
  Reply reply = with_store(workspace, [&](store::Connection& db) {
    file = db.file_path();
    return judge_under_store(db, ask, *record, *taken, version);
  });
  if (version) copy_log_behind(file);
  return reply;
}

void DeskSide::copy_log_behind(const std::string& file) {
  {
    std::lock_guard hold(log_copy_mutex_);
    if (file.empty() || copying_ || ++answers_since_copy_ < kAnswersPerLogCopy) return;
    answers_since_copy_ = 0;
    copying_ = true;
  }
  std::weak_ptr<DeskSide> weak = weak_from_this();
  const auto copy = [weak, file] {
    auto side = weak.lock();
    if (!side) return;
    // A passive copy waits for no lock and stops short of what a reader
    // still needs; the commit that finds the log long copies it as before.
    // The connection closes with the copy (opening would create a file gone
    // meanwhile).
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) {
      if (auto copier = store::Connection::open(file)) (void)copier->execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
    }
    std::lock_guard hold(side->log_copy_mutex_);
    side->copying_ = false;
  };
  if (weak.expired()) {
    std::lock_guard hold(log_copy_mutex_);
    copying_ = false;
    return;
  }
  boost::asio::post(network::host_blocking_pool(), copy);
}

// history_evidence, each side kept while no candidate changed. Read in the
// answer's own transaction before it writes: what is committed.
store::StoreResult<json::Value> DeskSide::pair_evidence(store::Connection& db, const std::string& left,
                                                        const std::string& right) {
  auto stamp = db.candidate_stamp();
  if (!stamp) {
    evidence_sides_.clear();
    return oplog::history_evidence(db, left, right);
  }
  if (evidence_stamp_ != *stamp || evidence_sides_.size() >= kEvidenceSidesKept) {
    evidence_sides_.clear();
    evidence_stamp_ = *stamp;
  }
  const auto side = [&](const std::string& id, std::string_view name) -> store::StoreResult<json::Value> {
    const auto key = std::make_pair(id, std::string(name));
    if (auto found = evidence_sides_.find(key); found != evidence_sides_.end()) return found->second;
    KESTRABEL_TRY(json::Value read, oplog::history_evidence_side(db, id, name));
    evidence_sides_.emplace(key, read);
    return read;
  };
  KESTRABEL_TRY(json::Value l, side(left, "left"));
  KESTRABEL_TRY(json::Value r, side(right, "right"));
  return oplog::history_evidence_of(std::move(l), std::move(r));
}

Reply DeskSide::judge_under_store(store::Connection& db, const Ask::Judge& ask, const LeaseRecord& record,
                                  const TakenLease& taken, std::optional<std::uint64_t>& version) {
  // One transaction for what the answer is checked against and for the
  // answer: a read outside one takes and drops the file's locks each time.
  auto transaction = store::Transaction::begin(db);
  if (!transaction) return refused(store::StoreError::sqlite(transaction.error()).display());
  const network::Lease& lease = record.lease;
  auto relations = graphs.pair_relations(db, ask.decision, layer_of_senses(lease.slice), lease.left, lease.right);
  if (!relations) return refused(kCouldNotRead);
  const bool known = !relations->layer || relations->layer->word != kernel::RelationWord::Unknown;

  const bool model = taken.kind == network::JudgeKind::Model;
  records::Command::RecordPreference op;
  op.event = store::new_event_id();
  op.left = lease.left;
  op.right = lease.right;
  switch (ask.judgement.verdict) {
    case records::Verdict::Left: op.outcome = kernel::Outcome::preferred(lease.left); break;
    case records::Verdict::Right: op.outcome = kernel::Outcome::preferred(lease.right); break;
    case records::Verdict::Equal: op.outcome = kernel::Outcome::tie(); break;
    case records::Verdict::Skip: op.outcome = kernel::Outcome::skip(); break;
  }
  op.source = model ? kernel::JudgementSource::AiSuggested : kernel::JudgementSource::User;
  op.blind = false;
  op.judged_by = kernel::Attribution{attributed_name(lease.judged_as, lease.judge), lease.criterion_version,
                                     sense_names(lease.slice)};

  auto snapshot = pair_evidence(db, lease.left, lease.right);
  if (!snapshot) return refused(snapshot.error().display());
  store::JudgementProvenance provenance;
  provenance.evidence_snapshot = std::move(*snapshot);
  if (model && !(record.candidates_served.empty() && record.hashes_served.empty())) {
    json::Array blobs;
    for (const auto& h : record.hashes_served) blobs.push_back(json::Value(h));
    json::Array candidates;
    for (const auto& c : record.candidates_served) candidates.push_back(json::Value(c));
    provenance.consumed_evidence = json::Value(json::Object{
        {"blob_count", json::Value(static_cast<std::uint64_t>(record.hashes_served.size()))},
        {"blobs", json::Value(std::move(blobs))},
        {"candidates", json::Value(std::move(candidates))},
    });
  }
  auto note = judges_note(db, ask.decision, lease, ask.judgement.because);
  if (!note) return refused(note.error().display());
  const kernel::PreferenceEvent event{op.event, op.left,  op.right,    op.outcome,
                                      op.source, std::nullopt, op.blind, op.judged_by};
  records::Command command{std::move(op)};
  // What recording reads of the whole graph as it stands; one that does not
  // build is built again there, and fails there as it would.
  std::optional<oplog::CurrentRelation> current;
  if (relations->whole) current = oplog::CurrentRelation{lease.left, lease.right, *relations->whole};
  if (auto recorded = record_command_on_host(db, *transaction, ask.decision, command, event.id, provenance, *note,
                                             current ? &*current : nullptr);
      !recorded) {
    return refused(recorded.error());
  }
  version = graphs.added(db, ask.decision, event);
  return Reply{Reply::Recorded{known && taken.mark != LeaseMark::Conflict}};
}

}  // namespace kestrabel::core::hosting
