#include "kestrabel/core/decision_view.hpp"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "kestrabel/core/next_question.hpp"
#include "kestrabel/foundation/present_memory.hpp"
#include "kestrabel/core/media/previews.hpp"
#include "kestrabel/records/ranking_json.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/records/interpreted.hpp"
#include "kestrabel/records/region.hpp"
#include "kestrabel/store/answer_tallies.hpp"
#include "kestrabel/store/candidate_memo.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/graph_memo.hpp"

namespace kestrabel::core {

namespace {

// The store's error as the view's answer.
#define VIEW_TRY(decl, expr) KESTRABEL_TRY(decl, text_of(expr))
#define VIEW_TRY_VOID(expr) KESTRABEL_TRY_VOID(text_of(expr))

void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void write_media(json::Writer& w, const store::MediaItem& item) {
  w.begin_object();
  w.member("id", item.id);
  w.member("path", item.path);
  write_optional_text(w, "checksum", item.checksum);
  w.member("kind", item.kind);
  w.member("role", item.role);
  w.member("focal_region", item.focal_region);
  w.member("missing", item.missing);
  w.member("size_bytes", item.size_bytes);
  write_optional_text(w, "preview", item.preview);
  w.end_object();
}

// The provenance text kept for item i, if any.
const std::optional<std::string>* kept_text(const std::vector<std::optional<std::string>>* texts, std::size_t i) {
  if (!texts || i >= texts->size() || !(*texts)[i]) return nullptr;
  return &(*texts)[i];
}

// A provenance, or the text kept for it: the same bytes.
void write_provenance(json::Writer& w, const std::optional<records::Provenance>& provenance,
                      const std::optional<std::string>* text) {
  w.key("provenance");
  if (text) {
    w.raw(**text);
  } else {
    w.write(provenance);
  }
}

void write_held_block(json::Writer& w, const store::HeldBlock& held, const std::optional<std::string>* provenance) {
  const auto& b = held.block;
  w.begin_object();
  w.member("id", b.id);
  w.member("document", b.document);
  w.member("position", b.position);
  w.member("line_start", b.line_start);
  w.member("line_end", b.line_end);
  w.member("text", b.text);
  write_provenance(w, b.provenance, provenance);
  w.member("placed_by", held.placed_by);
  w.end_object();
}

// As Codec<AttributeValue> writes it, the provenance as the text kept for it.
void write_value_with_provenance(json::Writer& w, const records::AttributeValue& value,
                                 const std::optional<std::string>* provenance) {
  w.begin_object();
  w.member("value", value.value);
  w.member("source", value.source);
  w.member("source_ref", value.source_ref);
  write_provenance(w, value.provenance, provenance);
  w.member("confidence", value.confidence);
  w.member("review_state", value.review_state);
  w.member("user_override", value.user_override);
  w.end_object();
}

// `kept`, when given, is c as read, with the provenance texts kept for it.
void write_candidate(json::Writer& w, const store::Candidate& c, const store::KeptCandidate* kept) {
  w.begin_object();
  w.member("id", c.id);
  w.member("title", c.title);
  write_optional_text(w, "subtitle", c.subtitle);
  w.member("notes", c.notes);
  write_optional_text(w, "content", c.content);
  w.member("status", c.status);
  w.member("archived", c.archived);
  w.member("eligibility", c.eligibility);
  write_optional_text(w, "variant_group", c.variant_group);
  w.member("tags", c.tags);
  w.key("attributes");
  w.begin_array();
  for (std::size_t a = 0; a < c.attributes.size(); ++a) {
    const auto& [key, value] = c.attributes[a];
    w.begin_array();
    w.string(key);
    if (const auto* text = kept_text(kept ? &kept->fact_provenance : nullptr, a)) {
      write_value_with_provenance(w, value, text);
    } else {
      w.write(value);
    }
    w.end_array();
  }
  w.end_array();
  w.key("media");
  w.begin_array();
  for (const auto& item : c.media) write_media(w, item);
  w.end_array();
  w.key("blocks");
  w.begin_array();
  for (std::size_t b = 0; b < c.blocks.size(); ++b) {
    write_held_block(w, c.blocks[b], kept_text(kept ? &kept->block_provenance : nullptr, b));
  }
  w.end_array();
  w.member("created_at", c.created_at);
  w.member("updated_at", c.updated_at);
  w.end_object();
}

// Whether the view shows the candidate's media or sources otherwise than the
// store holds them (sizes on disk, previews, a corrected fact's source).
bool changed_by_view(const store::Candidate& c) {
  return !c.media.empty() || std::any_of(c.attributes.begin(), c.attributes.end(), [](const auto& entry) {
           return entry.second.user_override.has_value();
         });
}

void write_crosschecks(json::Writer& w, const CrossChecks& c) {
  w.begin_object();
  w.member("asked", c.asked);
  w.member("matched", c.matched);
  w.member("reversed", c.reversed);
  w.member("equal", c.equal);
  w.member("skipped", c.skipped);
  w.key("disagreements");
  w.begin_array();
  for (const auto& d : c.disagreements) {
    w.begin_object();
    w.member("left", d.left);
    w.member("right", d.right);
    w.member("reversed", d.reversed);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

ViewCandidates::ViewCandidates(std::shared_ptr<const std::vector<store::KeptCandidate>> read,
                               const std::optional<std::filesystem::path>& local_data_folder)
    : read_(std::move(read)) {
  for (std::size_t i = 0; i < read_->size(); ++i) {
    // Such a candidate keeps no texts (load_kept_candidates).
    const store::Candidate& c = (*read_)[i].candidate;
    if (changed_by_view(c)) {
      own_at_.push_back(i);
      own_.push_back(c);
    }
  }
  media::attach_previews(own_, local_data_folder);
  clear_overridden_sources(own_);
}

const std::vector<store::KeptCandidate>& ViewCandidates::read() const {
  static const std::vector<store::KeptCandidate> none;
  return read_ ? *read_ : none;
}

void write_view_candidate(json::Writer& w, const store::Candidate& candidate) { write_candidate(w, candidate, nullptr); }

void clear_overridden_sources(std::vector<store::Candidate>& candidates) {
  for (auto& candidate : candidates) {
    for (auto& [key, value] : candidate.attributes) {
      if (value.user_override) {
        value.source_ref.reset();
        value.provenance.reset();
      }
    }
  }
}

namespace {

// From this many candidates the view's text is written from the candidates
// as they are read, and what is kept for the next view is their text, packed
// once they are all written and the rows they were read from are gone,
// rather than the candidates, which take several times more memory. Below it
// the candidates are kept.
constexpr std::int64_t kWrittenAsRead = 4096;

// The candidates are most of a large view's text: its room is reserved once
// the first ones show their length, and the memory the rows leave as they are
// written goes back to the system as the text grows (a few ms each time),
// often enough that the packing beside them (PackedBeside) adds nothing to
// the peak.
constexpr std::size_t kSampled = 64;
constexpr std::size_t kGiveBackEvery = 1024;
constexpr std::size_t kRestOfView = 64 * 1024;  // ranking, standings and the others
constexpr std::size_t kLargeText = 4 * 1024 * 1024;

// A candidate changed_by_view, written as ViewCandidates changes it.
void write_changed(json::Writer& w, store::Candidate c, const std::optional<std::filesystem::path>& local_data_folder) {
  std::vector<store::Candidate> own{std::move(c)};
  media::attach_previews(own, local_data_folder);
  clear_overridden_sources(own);
  write_candidate(w, own.front(), nullptr);
}

// zstd's first level packs a large decision's candidates (their documents'
// paths and contexts repeat) a third smaller than its faster levels do, and
// unpacks them as fast. It packs on a thread of ours beside the writing,
// which it keeps up with: zstd's own workers added about 10 MiB to the peak
// of a folder's first view.
constexpr int kPackLevel = 1;
constexpr std::size_t kPackChunk = 128 * 1024;  // unpacked at a time
constexpr std::size_t kPackPiece = 32 * 1024;  // what the packer is handed, and gives, at a time
constexpr std::size_t kPackAhead = 2;  // pieces waiting, at most

// Packs the texts added to it, one after another, on a thread of its own
// while the next ones are written. They are copied a piece at a time, since
// the text they are written into may move as it grows; a full queue holds the
// writer back, so that the pieces waiting stay few.
class PackedBeside {
 public:
  explicit PackedBeside(std::string& packed) : packed_(packed), thread_([this] { run(); }) {
    filling_.reserve(kPackPiece);
  }
  PackedBeside(const PackedBeside&) = delete;
  PackedBeside& operator=(const PackedBeside&) = delete;
  ~PackedBeside() {
    if (thread_.joinable()) finish();
  }

  void add(std::string_view text) {
    while (!text.empty()) {
      const std::size_t n = std::min(text.size(), kPackPiece - filling_.size());
      filling_.append(text.substr(0, n));
      text.remove_prefix(n);
      if (filling_.size() == kPackPiece) hand_over(false);
    }
  }

  // Waits for the packing to end; false on a fault. The packed text is
  // joined here, so that it is held where the rest of the view is.
  bool finish() {
    hand_over(true);
    thread_.join();
    if (!ok_) return false;
    std::size_t size = 0;
    for (const auto& piece : packed_pieces_) size += piece.size();
    packed_.reserve(size);
    for (const auto& piece : packed_pieces_) packed_ += piece;
    std::vector<std::string>().swap(packed_pieces_);
    return true;
  }

 private:
  void hand_over(bool last) {
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return full_.size() < kPackAhead; });
    full_.push_back(std::move(filling_));
    done_ = last;
    filling_.clear();
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    filling_.reserve(kPackPiece);
    moved_.notify_all();
  }

  void run() {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    bool ok = context && !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kPackLevel));
    std::string out_piece(kPackPiece, '\0');
    const auto step = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
      for (;;) {
        ZSTD_outBuffer out{out_piece.data(), out_piece.size(), 0};
        const std::size_t left = ZSTD_compressStream2(context.get(), &out, &in, mode);
        if (ZSTD_isError(left)) return false;
        if (out.pos > 0) packed_pieces_.emplace_back(out_piece.data(), out.pos);
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
      }
    };
    for (;;) {
      std::unique_lock lock(mutex_);
      moved_.wait(lock, [&] { return !full_.empty(); });
      std::string piece = std::move(full_.front());
      full_.pop_front();
      const bool last = done_ && full_.empty();
      lock.unlock();
      moved_.notify_all();
      ZSTD_inBuffer in{piece.data(), piece.size(), 0};
      ok = ok && step(in, last ? ZSTD_e_end : ZSTD_e_continue);
      piece.clear();
      lock.lock();
      spare_.push_back(std::move(piece));
      if (last) break;
    }
    ok_ = ok;
  }

  std::string& packed_;
  std::string filling_;  // the writer's alone
  std::mutex mutex_;
  std::condition_variable moved_;  // a piece handed over or taken
  std::deque<std::string> full_;
  std::vector<std::string> spare_;
  // The packed text in pieces, joined once it is all packed: growing it
  // whole would hold its old room beside the new each time, while the rows
  // are still held.
  std::vector<std::string> packed_pieces_;  // the thread's until joined
  bool done_ = false;
  bool ok_ = false;  // the thread's until joined
  std::thread thread_;
};

// The packed texts given back in order, a piece at a time.
class Unpacker {
 public:
  explicit Unpacker(const std::string& packed)
      : context_(ZSTD_createDCtx(), ZSTD_freeDCtx), in_{packed.data(), packed.size(), 0} {}

  // The next n bytes, valid until the next call; none on a fault.
  std::optional<std::string_view> next(std::size_t n) {
    if (!context_) return std::nullopt;
    if (at_ >= kPackChunk) {
      pending_.erase(0, at_);
      at_ = 0;
    }
    while (pending_.size() - at_ < n) {
      const std::size_t had = pending_.size();
      pending_.resize(had + kPackChunk);
      ZSTD_outBuffer out{pending_.data() + had, kPackChunk, 0};
      const std::size_t result = ZSTD_decompressStream(context_.get(), &out, &in_);
      pending_.resize(had + out.pos);
      if (ZSTD_isError(result) || (out.pos == 0 && in_.pos == in_.size)) return std::nullopt;
    }
    const std::string_view piece = std::string_view(pending_).substr(at_, n);
    at_ += n;
    return piece;
  }

 private:
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context_;
  ZSTD_inBuffer in_;
  std::string pending_;
  std::size_t at_ = 0;
};

// The candidates as read, written into w, and their texts into `written`.
// `packed` tells whether their texts were.
store::StoreResult<void> write_candidates_as_read(store::Connection& db, const std::string& decision,
                                                  const std::optional<std::filesystem::path>& local_data_folder,
                                                  json::Writer& w, store::WrittenCandidates& written, bool& packed,
                                                  store::CandidatesAhead ahead) {
  std::size_t count = 0;
  std::size_t start = 0;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // each one's text in w
  PackedBeside packer(written.packed);
  w.key("candidates");
  w.begin_array();
  KESTRABEL_TRY_VOID(store::each_kept_candidate(
      db, decision, std::move(ahead),
      [&](std::size_t n) {
        count = n;
        start = w.text().size();
        spans.reserve(n);
      },
      [&](store::KeptCandidate&& kept) {
        if (changed_by_view(kept.candidate)) {
          written.whole_at.push_back(spans.size());
          written.whole.push_back(kept.candidate);
          spans.emplace_back(0, 0);
          write_changed(w, std::move(kept.candidate), local_data_folder);
        } else {
          // Written in place; its span leaves out the comma before it.
          const std::size_t before = w.text().size();
          write_candidate(w, kept.candidate, &kept);
          const std::size_t at = before + (w.text()[before] == ',' ? 1 : 0);
          spans.emplace_back(at, w.text().size() - at);
          packer.add(std::string_view(w.text()).substr(at));
        }
        const std::size_t taken = spans.size();
        if (taken == kSampled && count > kSampled) {
          const std::size_t each = (w.text().size() - start) / kSampled + 1;
          w.reserve(w.text().size() + each * (count - kSampled) / 4 * 5 + kRestOfView);
        } else if (taken % kGiveBackEvery == 0) {
          give_back_free_memory();
        }
      }));
  w.end_array();
  // Before the memory goes back: what the packing let go on its thread is
  // held by that thread's heap, which nothing else here draws on.
  packed = packer.finish();
  give_back_free_memory();
  std::size_t length = 0;
  written.ends.reserve(spans.size());
  for (const auto& [at, size] : spans) written.ends.push_back(length += size);
  return {};
}

// The candidates from the texts kept for them; false, w's text then unfinished,
// where they do not unpack.
bool write_candidates_as_kept(const store::WrittenCandidates& written,
                              const std::optional<std::filesystem::path>& local_data_folder, json::Writer& w) {
  const std::size_t count = written.ends.size();
  const std::size_t texts = count == 0 ? 0 : written.ends.back();
  std::size_t length = kRestOfView + w.text().size() + texts + count;
  // Those held whole are about as long as the others.
  length += written.whole.size() * (texts / std::max<std::size_t>(count, 1));
  if (length >= kLargeText) {
    give_back_free_memory();
    w.reserve_present(length, length / 5 * 4);
  } else {
    w.reserve(length);
  }
  w.key("candidates");
  w.begin_array();
  Unpacker unpacked(written.packed);
  std::size_t next = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (next < written.whole_at.size() && written.whole_at[next] == i) {
      write_changed(w, written.whole[next++], local_data_folder);
    } else {
      const auto text = unpacked.next(written.ends[i] - from);
      if (!text) return false;
      w.raw(*text);
    }
    from = written.ends[i];
  }
  w.end_array();
  return true;
}

}  // namespace

Result<DecisionView> build_decision_view(WorkspaceState& workspace, std::string decision,
                                         const std::optional<std::filesystem::path>& local_data_folder) {
  KESTRABEL_TRY(auto held, workspace.lock());
  store::Connection& db = held.store();
  DecisionView view;
  VIEW_TRY(store::HeldCandidates held_candidates, store::held_candidates(db, decision));
  std::shared_ptr<const std::vector<store::KeptCandidate>> kept = std::move(held_candidates.candidates);
  std::shared_ptr<const store::WrittenCandidates> written = std::move(held_candidates.written);
  bool write_as_read = false;
  store::CandidatesAhead ahead;
  if (!kept && !written) {
    VIEW_TRY(std::int64_t count, store::count_decision_candidates(db, decision));
    write_as_read = count >= kWrittenAsRead;
    // A large decision's values and blocks are read beside the graph too.
    if (write_as_read) ahead = store::read_candidates_ahead(db, decision);
  }
  VIEW_TRY(auto shared_graph, store::shared_current_graph(db, decision));
  const kernel::PreferenceGraph& graph = *shared_graph;
  VIEW_TRY(store::DecisionRecord row, store::load_decision_row(db, decision));
  const records::RankingGoal& goal = row.goal;
  view.name = std::move(row.name);
  view.workspace = std::move(row.workspace);
  view.ranking = kernel::ranking(graph, goal);
  const std::uint64_t judgements = view.ranking.stats.direct_relations;
  // Without a cross-check due whatever the decision's tallies, the next
  // question is elicitation's alone, which needs no store: over millions of
  // pairs of groups (tens of milliseconds) it is worked out beside the
  // reading of the candidates. A smaller one costs less than a thread.
  constexpr std::uint64_t kElicitBeside = 2048;
  std::future<std::optional<kernel::NextQuestion>> elicited;
  if (!cross_check_due(judgements, 0, goal) && graph.group_count() >= kElicitBeside) {
    elicited = std::async(std::launch::async, [&graph, &goal] { return elicited_question(graph, goal); });
  }
  if (written || write_as_read) {
    json::Writer& w = view.written.emplace();
    const auto begin_text = [&] {
      w.clear();
      w.begin_object();
      w.member("name", view.name);
      w.member("workspace", view.workspace);
    };
    begin_text();
    // Texts that do not unpack (never so far) are read again.
    if (!written || !write_candidates_as_kept(*written, local_data_folder, w)) {
      if (written) begin_text();
      auto texts = std::make_shared<store::WrittenCandidates>();
      bool packed = false;
      VIEW_TRY_VOID(write_candidates_as_read(db, decision, local_data_folder, w, *texts, packed, std::move(ahead)));
      store::keep_written_candidates(db, decision, held_candidates.stamp, packed ? std::move(texts) : nullptr);
    }
  } else {
    if (!kept) {
      VIEW_TRY(kept, store::shared_candidates(db, decision));
    }
    view.candidates = ViewCandidates(std::move(kept), local_data_folder);
  }
  VIEW_TRY(store::AnswerTallies tallies, store::answer_tallies(db, decision));
  store::CrossCheckTally& tally = tallies.crosschecks;
  view.counterbalancing = tallies.counterbalancing;
  view.criterion = std::move(row.criterion.text);
  view.criterion_version = row.criterion.version;
  view.crosschecks.matched = tally.matched;
  view.crosschecks.reversed = tally.reversed;
  view.crosschecks.equal = tally.equal;
  view.crosschecks.skipped = tally.skipped;
  view.crosschecks.asked = tally.matched + tally.reversed + tally.equal + tally.skipped;
  view.crosschecks.disagreements = std::move(tally.disagreements);
  view.next_question = elicited.valid() ? elicited.get()
                                        : next_question_for_current_graph(db, decision, graph, goal, judgements,
                                                                          view.crosschecks.asked);
  view.standings = kernel::candidate_standings(graph);
  view.pairing = std::move(row.pairing);
  view.card_keys = std::move(row.card_keys);
  view.dimensions = std::move(row.dimensions);
  view.requirements = std::move(row.requirements);
  view.has_conflicts = !graph.conflicts.empty();
  return view;
}

namespace {

// What follows the candidates.
void write_rest_of_view(json::Writer& w, const DecisionView& view) {
  records::write_ranking(w, view.ranking);
  w.key("next_question");
  records::write_next_question(w, view.next_question);
  w.key("standings");
  records::write_standings(w, view.standings);
  w.member("has_conflicts", view.has_conflicts);
  w.key("crosschecks");
  write_crosschecks(w, view.crosschecks);
  w.key("counterbalancing");
  w.begin_object();
  w.member("counterbalanced", view.counterbalancing.counterbalanced);
  w.member("decided", view.counterbalancing.decided);
  w.member("position_a_wins", view.counterbalancing.position_a_wins);
  w.end_object();
  w.member("pairing", view.pairing);
  w.member("card_keys", view.card_keys);
  w.member("dimensions", view.dimensions);
  w.member("requirements", view.requirements);
  write_optional_text(w, "criterion", view.criterion);
  w.member("criterion_version", view.criterion_version);
  w.end_object();
}

}  // namespace

void write_decision_view(json::Writer& w, const DecisionView& view) {
  if (view.written) {
    w.raw(view.written->text());
  } else {
    w.begin_object();
    w.member("name", view.name);
    w.member("workspace", view.workspace);
    w.key("candidates");
    w.begin_array();
    view.candidates.for_each(
        [&](const store::Candidate& c, const store::KeptCandidate* kept) { write_candidate(w, c, kept); });
    w.end_array();
  }
  write_rest_of_view(w, view);
}

namespace {

// The candidates make up nearly all of the view's text. Too little room
// costs one more copy of the text as it grows; room never written is never
// touched, so takes no memory.
std::size_t view_length_estimate(const DecisionView& view) {
  return json::list_length_estimate(view.candidates.read(),
                                    [](json::Writer& w, const store::KeptCandidate& kept) {
                                      write_candidate(w, kept.candidate, &kept);
                                    }) +
         kRestOfView;
}

}  // namespace

std::string decision_view_json(DecisionView&& view) {
  if (!view.written) return decision_view_json(std::as_const(view));
  json::Writer w = std::move(*view.written);
  view.written.reset();
  write_rest_of_view(w, view);
  return w.take();
}

std::string decision_view_json(const DecisionView& view) {
  // A large view's text is fresh memory on top of whatever the import or the
  // reading of the candidates before it freed, which lies scattered over the
  // heap in pages it keeps; they go back to the system first (a few ms), and
  // the room the text is expected to fill (the estimate without its spare) is
  // made present at once rather than faulted in a page at a time.
  const std::size_t estimate = view_length_estimate(view);
  json::Writer w;
  if (estimate >= kLargeText) {
    give_back_free_memory();
    w.reserve_present(estimate, estimate / 5 * 4);
  } else {
    w.reserve(estimate);
  }
  write_decision_view(w, view);
  return w.take();
}

}  // namespace kestrabel::core
