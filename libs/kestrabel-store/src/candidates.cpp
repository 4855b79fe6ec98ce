#include "kestrabel/store/candidates.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <system_error>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "columns.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/store/attributes.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/enum_text.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::json {

namespace {
const EnumForm<store::Eligibility>& eligibility_form() {
  static const EnumForm<store::Eligibility> form{
      {"ELIGIBLE", store::Eligibility::Eligible},
      {"INELIGIBLE", store::Eligibility::Ineligible},
      {"UNKNOWN", store::Eligibility::Unknown},
  };
  return form;
}
}  // namespace

Read<store::Eligibility> Codec<store::Eligibility>::read(Source& src) { return read_enum(src, eligibility_form()); }

void Codec<store::Eligibility>::write(Writer& w, store::Eligibility value) {
  write_enum(w, eligibility_form(), value);
}

}  // namespace kestrabel::json

namespace kestrabel::store {

StoreResult<Status> parse_candidate_status(std::string_view text) { return parse_enum_text<Status>(text); }
StoreResult<Eligibility> parse_eligibility(std::string_view text) { return parse_enum_text<Eligibility>(text); }
StoreResult<PlacedBy> parse_placed_by(std::string_view text) { return parse_enum_text<PlacedBy>(text); }
std::string status_to_sql(Status status) { return write_enum_text(status); }

namespace {

// The order in which columns are taken decides which fault is reported.
StoreResult<Candidate> read_candidate_row(const Statement& statement) {
  Candidate candidate;
  KESTRABEL_TRY(std::string status, statement.text(4));
  KESTRABEL_TRY(std::string eligibility, statement.text(5));
  KESTRABEL_TRY(candidate.id, statement.text(0));
  KESTRABEL_TRY(candidate.title, statement.text(1));
  KESTRABEL_TRY(candidate.subtitle, statement.optional_text(2));
  KESTRABEL_TRY(candidate.notes, statement.text(3));
  KESTRABEL_TRY(candidate.content, statement.optional_text(9));
  KESTRABEL_TRY(candidate.status, parse_candidate_status(status));
  KESTRABEL_TRY(candidate.archived, statement.flag(10));
  KESTRABEL_TRY(candidate.eligibility, parse_eligibility(eligibility));
  KESTRABEL_TRY(candidate.variant_group, statement.optional_text(6));
  KESTRABEL_TRY(candidate.created_at, statement.integer(7));
  KESTRABEL_TRY(candidate.updated_at, statement.integer(8));
  return candidate;
}

// A media row with its columns taken, nothing decoded yet.
struct MediaRow {
  std::string id, path;
  std::optional<std::string> checksum;
  std::string kind, role;
  std::optional<std::string> focal_json;
  std::int64_t missing = 0;
};

constexpr const char* kMediaColumns = "id, path, checksum, kind, role, focal_json, missing";

SqlResult<MediaRow> read_media_row(const Statement& statement) {
  MediaRow raw;
  KESTRABEL_TRY(raw.id, statement.text(0));
  KESTRABEL_TRY(raw.path, statement.text(1));
  KESTRABEL_TRY(raw.checksum, statement.optional_text(2));
  KESTRABEL_TRY(raw.kind, statement.text(3));
  KESTRABEL_TRY(raw.role, statement.text(4));
  KESTRABEL_TRY(raw.focal_json, statement.optional_text(5));
  KESTRABEL_TRY(raw.missing, statement.integer(6));
  return raw;
}

StoreResult<MediaItem> media_item(MediaRow raw) {
  MediaItem item;
  KESTRABEL_TRY(item.kind, parse_enum_text<MediaKind>(raw.kind));
  KESTRABEL_TRY(item.role, parse_enum_text<MediaRole>(raw.role));
  if (raw.focal_json) {
    KESTRABEL_TRY(FocalRegion focal, detail::read_json_column<FocalRegion>(*raw.focal_json));
    item.focal_region = focal;
  }
  item.id = std::move(raw.id);
  item.path = std::move(raw.path);
  item.checksum = std::move(raw.checksum);
  item.missing = raw.missing != 0;
  return item;
}

StoreResult<std::vector<MediaItem>> media_items(std::vector<MediaRow> rows) {
  std::vector<MediaItem> items;
  items.reserve(rows.size());
  for (MediaRow& raw : rows) {
    KESTRABEL_TRY(MediaItem item, media_item(std::move(raw)));
    items.push_back(std::move(item));
  }
  return items;
}

constexpr const char* kHeldBlockColumns =
    "b.id, b.document, b.position, b.line_start, b.line_end, b.text, b.provenance_json, o.placed_by";
constexpr const char* kHeldBlockSource = " FROM block_owners o JOIN document_blocks b ON b.id = o.block_id";

// A held block as read, its provenance left as its text where that is
// stored as the writer writes it.
struct BlockRow {
  HeldBlock held;
  std::optional<std::string> written_provenance;
};

// The outer failure ends the candidate's blocks at once; the inner one is the
// row's own outcome, reported once every row is read. A provenance left as
// its text reads without a fault, so leaving it changes no outcome.
SqlResult<StoreResult<BlockRow>> read_block_row(const Statement& statement) {
  BlockRow row;
  KESTRABEL_TRY(StoreResult<SourceBlock> block, read_source_block_row(statement, &row.written_provenance));
  if (!block.ok()) return StoreResult<BlockRow>(fail(std::move(block).error()));
  auto placed_by_text = statement.text(7);
  if (!placed_by_text.ok()) return StoreResult<BlockRow>(fail(StoreError(std::move(placed_by_text).error())));
  auto placed_by = parse_placed_by(*placed_by_text);
  if (!placed_by.ok()) return StoreResult<BlockRow>(fail(std::move(placed_by).error()));
  row.held = HeldBlock{std::move(block).value(), *placed_by};
  return StoreResult<BlockRow>(std::move(row));
}

SqlResult<StoreResult<HeldBlock>> read_held_block_row(const Statement& statement) {
  KESTRABEL_TRY(StoreResult<SourceBlock> block, read_source_block_row(statement));
  if (!block.ok()) return StoreResult<HeldBlock>(fail(std::move(block).error()));
  auto placed_by_text = statement.text(7);
  if (!placed_by_text.ok()) return StoreResult<HeldBlock>(fail(StoreError(std::move(placed_by_text).error())));
  auto placed_by = parse_placed_by(*placed_by_text);
  if (!placed_by.ok()) return StoreResult<HeldBlock>(fail(std::move(placed_by).error()));
  return StoreResult<HeldBlock>(HeldBlock{std::move(block).value(), *placed_by});
}

StoreResult<std::vector<HeldBlock>> held_blocks(std::vector<StoreResult<HeldBlock>> outcomes) {
  std::vector<HeldBlock> blocks;
  blocks.reserve(outcomes.size());
  for (auto& outcome : outcomes) {
    KESTRABEL_TRY(HeldBlock held, std::move(outcome));
    blocks.push_back(std::move(held));
  }
  return blocks;
}

// One candidate's rows of one table, as a query of that candidate alone
// gives them; taking them stops at the first fault, which is kept.
template <class Row>
struct Part {
  std::vector<Row> rows;
  std::unique_ptr<StoreError> fault;  // rare: held apart, so that a large read's parts stay small
};

// Candidate ids to their places in a read, looked up by the rows' own text
// tens of thousands of times in a large read: the ids one after another in
// one string and an open table of their hashes, which stay in the caches
// where a map's nodes among the rows would not.
class OwnerIndex {
 public:
  // The next place's id; a repeated id keeps its first place.
  void add(std::string_view id) {
    starts_.push_back(ids_.size());
    ids_ += id;
  }

  // Once every id is added.
  void seal() {
    starts_.push_back(ids_.size());
    const std::size_t count = starts_.size() - 1;
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, Slot{});
    for (std::size_t place = 0; place < count; ++place) {
      const std::size_t hash = std::hash<std::string_view>{}(id(place));
      for (std::size_t at = hash & (size - 1);; at = (at + 1) & (size - 1)) {
        Slot& slot = slots_[at];
        if (slot.place == kEmpty) {
          slot = Slot{hash, place};
          break;
        }
        if (slot.hash == hash && id(slot.place) == id(place)) break;
      }
    }
  }

  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }

  // Whether both hold the same ids in the same places (both sealed).
  bool same_ids(const OwnerIndex& other) const { return ids_ == other.ids_ && starts_ == other.starts_; }

  // The place of `owner`, or none.
  std::optional<std::size_t> find(std::string_view owner) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t hash = std::hash<std::string_view>{}(owner);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.place == kEmpty) return std::nullopt;
      if (slot.hash == hash && id(slot.place) == owner) return slot.place;
    }
  }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t hash = 0;
    std::size_t place = kEmpty;
  };

  std::string_view id(std::size_t place) const {
    return std::string_view(ids_).substr(starts_[place], starts_[place + 1] - starts_[place]);
  }

  std::string ids_;
  std::vector<std::size_t> starts_;
  std::vector<Slot> slots_;
};

// Every row of one query whose last column names the candidate it belongs to,
// the rows of candidate i into (*parts)[i].*part; rows of candidates not in
// `index` are passed over.
template <class Pieces, class Row, class ReadRow>
StoreResult<void> read_part(Connection& connection, const std::string& sql, std::string_view key,
                            const OwnerIndex& index, std::vector<Pieces>& parts,
                            Part<Row> Pieces::*part, ReadRow read_row) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(key));
  const int owner_column = statement.column_count() - 1;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) return {};
    KESTRABEL_TRY(std::string_view owner, statement.text_view(owner_column));
    const auto found = index.find(owner);
    if (!found) continue;
    Part<Row>& rows = parts[*found].*part;
    if (rows.fault) continue;
    auto row = read_row(statement);
    if (!row) {
      rows.fault = std::make_unique<StoreError>(std::move(row).error());
      continue;
    }
    rows.rows.push_back(std::move(row).value());
  }
}

// How many candidates `where` holds for with ?1 = key; every one without it.
StoreResult<std::int64_t> count_where(Connection& connection, std::string_view where = {},
                                      std::string_view key = {}) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT count(*) FROM candidates" +
                                                   (where.empty() ? std::string() : " WHERE " + std::string(where))));
  if (!where.empty()) KESTRABEL_TRY_VOID(statement.bind_all(key));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::int64_t{0};
  KESTRABEL_TRY(std::int64_t count, statement.integer(0));
  return count;
}

// The same rows as read_part, read from a whole table in its own order, which
// is cheaper than the candidates' order once a decision holds most of the
// table. `sort_key` gives, per row, what orders a candidate's rows in the
// query of read_part (unique within a candidate); each candidate's rows are
// sorted by it. Gives false, taking nothing, where a row or its key does not
// read: the caller then reads the part in order, where such a fault ends the
// candidate's rows at the place the candidate's own query meets it.
template <class Pieces, class Row, class ReadRow, class SortKey>
StoreResult<bool> read_part_whole(Connection& connection, const std::string& sql,
                                  const OwnerIndex& index,
                                  std::vector<Pieces>& parts, Part<Row> Pieces::*part, ReadRow read_row,
                                  SortKey sort_key) {
  using Key = std::remove_cvref_t<decltype(sort_key(std::declval<const Statement&>()).value())>;
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  const int owner_column = statement.column_count() - 1;
  std::vector<std::vector<std::pair<Key, Row>>> found_rows(parts.size());
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) break;
    // An owner that does not read as text is none of the candidates, whose
    // ids did: a fault in another decision's rows is not this read's.
    auto owner = statement.text_view(owner_column);
    if (!owner) continue;
    const auto found = index.find(*owner);
    if (!found) continue;
    auto key = sort_key(statement);
    auto row = read_row(statement);
    if (!key || !row) return false;
    found_rows[*found].emplace_back(std::move(key).value(), std::move(row).value());
  }
  // Moved to their candidates in the candidates' order, the order in which
  // they are taken and let go.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto& rows = found_rows[i];
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Row>& taken = (parts[i].*part).rows;
    taken.reserve(rows.size());
    for (auto& [key, row] : rows) taken.push_back(std::move(row));
    std::vector<std::pair<Key, Row>>().swap(rows);  // not held beside the rest of the read
  }
  return true;
}

constexpr int kReaderBusyMs = 5000;  // as a workspace's own connection waits
// Fewer candidates are read faster than a connection opens.
constexpr std::int64_t kReadBesideFrom = 1000;

// A part read whole as read_part_whole reads it, on a connection of its own
// to the same file and a thread of its own, while the caller reads the
// candidates' rows and the other parts: a large decision's largest parts are
// read side by side. Its own read of the candidates' ids places the rows; they
// are the caller's only where the caller's read found the same ids. It reads
// what the file holds, as any statement of the caller's connection outside a
// transaction does. Without a file, a thread, or the same ids, the part is
// read on the caller's connection as it is taken.
template <class ReadRow, class SortKey>
class ReadBeside {
  using Row = std::remove_cvref_t<decltype(std::declval<ReadRow>()(std::declval<const Statement&>()).value())>;

 public:
  // `ids` selects the candidates' ids, in order, for ?1 = key; `sql` is the
  // part's, as read_part_whole takes it.
  ReadBeside(const std::string& path, const std::string& ids, std::string_view key, const std::string& sql,
             ReadRow read_row, SortKey sort_key)
      : sql_(sql), read_row_(read_row), sort_key_(sort_key) {
    if (path.empty()) return;
    try {
      read_ = std::async(std::launch::async, [this, &path, &ids, key] { return read(path, ids, key); });
    } catch (const std::system_error&) {
      // No thread to be had: read by the caller.
    }
  }
  ReadBeside(const ReadBeside&) = delete;
  ReadBeside& operator=(const ReadBeside&) = delete;

  // What read_part_whole on `connection` gives, the rows moved to `parts` by
  // the places of `index`.
  template <class Pieces>
  StoreResult<bool> take(Connection& connection, const OwnerIndex& index, std::vector<Pieces>& parts,
                         Part<Row> Pieces::*part) {
    std::optional<StoreResult<bool>> outcome;
    if (read_.valid()) outcome = read_.get();
    if (!outcome || !index_.same_ids(index) || found_.size() != parts.size()) {
      std::vector<Found>().swap(found_);
      return read_part_whole(connection, sql_, index, parts, part, read_row_, sort_key_);
    }
    if (outcome->ok() && outcome->value()) {
      for (std::size_t i = 0; i < parts.size(); ++i) parts[i].*part = std::move(found_[i].rows);
    }
    std::vector<Found>().swap(found_);
    return std::move(*outcome);
  }

 private:
  struct Found {
    Part<Row> rows;
  };

  std::optional<StoreResult<bool>> read(const std::string& path, const std::string& ids, std::string_view key) {
    auto opened = Connection::open_reader(path);
    if (!opened) return std::nullopt;
    Connection& reader = *opened;
    // A scan's pages are each read once.
    if (!reader.set_busy_timeout(kReaderBusyMs) || !reader.execute_batch("PRAGMA cache_size = -512")) {
      return std::nullopt;
    }
    auto statement = reader.prepare(ids);
    if (!statement || !statement->bind_all(key)) return std::nullopt;
    while (true) {
      auto more = statement->step();
      if (!more) return std::nullopt;
      if (!*more) break;
      auto id = statement->text_view(0);
      if (!id) return std::nullopt;
      index_.add(*id);
    }
    index_.seal();
    found_.resize(index_.size());
    return read_part_whole(reader, sql_, index_, found_, &Found::rows, read_row_, sort_key_);
  }

  const std::string& sql_;
  ReadRow read_row_;
  SortKey sort_key_;
  OwnerIndex index_;
  std::vector<Found> found_;
  std::future<std::optional<StoreResult<bool>>> read_;  // waited for when it goes, before what it fills
};

// A part's rows ordered by one text column.
struct TextKey {
  int column;
  SqlResult<std::string> operator()(const Statement& s) const { return s.text(column); }
};

// Held blocks in the order of a candidate's own query: document, position,
// then the owner row's rowid (the query's second last column).
struct BlockOrder {
  SqlResult<std::tuple<std::string, std::int64_t, std::int64_t>> operator()(const Statement& s) const {
    KESTRABEL_TRY(std::string document, s.text(1));
    KESTRABEL_TRY(std::int64_t position, s.integer(2));
    KESTRABEL_TRY(std::int64_t rowid, s.integer(s.column_count() - 2));
    return std::tuple{std::move(document), position, rowid};
  }
};

const std::string& attributes_sql() {
  static const std::string sql = std::string("SELECT ") + kAttributeValueColumns + ", candidate_id FROM attribute_values";
  return sql;
}

const std::string& whole_blocks_sql() {
  static const std::string sql =
      std::string("SELECT ") + kHeldBlockColumns + ", o.rowid, o.candidate_id" + kHeldBlockSource;
  return sql;
}

}  // namespace

// The values and the blocks of a read, most of a large one, read beside the
// rest where the read is likely to be whole (see CandidateParts::read); so
// not while the connection has a transaction open. What they take is fixed
// when they start, so that they can start before the read.
struct CandidatesAhead::Reads {
  Reads(const Connection& connection, std::string_view where, std::string_view owner_key)
      : key(owner_key), ids("SELECT id FROM candidates WHERE " + std::string(where) + " ORDER BY id"),
        changes(connection.total_changes()) {}

  // Starts them where they are worth it; `all` counted when ids_first.
  StoreResult<void> start(Connection& connection, std::string_view where, bool ids_first) {
    if (ids_first) {
      KESTRABEL_TRY(all, count_where(connection));
    }
    if (ids_first && all >= kReadBesideFrom && !connection.in_transaction()) {
      KESTRABEL_TRY(std::int64_t these, count_where(connection, where, key));
      if (these >= kReadBesideFrom && these * 2 >= all) path = connection.file_path();
    }
    attributes.emplace(path, ids, key, attributes_sql(), read_attribute_value_row, TextKey{0});
    blocks.emplace(path, ids, key, whole_blocks_sql(), read_block_row, BlockOrder{});
    return {};
  }

  // Whether what they read is still what `connection` would read: nothing
  // written through it since, and no transaction open.
  bool current(const Connection& connection) const {
    return !connection.in_transaction() && connection.total_changes() == changes;
  }

  std::string key;
  std::string ids;
  std::string path;  // none: read on the caller's connection as they are taken
  std::int64_t all = 0;
  std::int64_t changes;
  // Waited for when they go, before what they read with.
  std::optional<ReadBeside<decltype(&read_attribute_value_row), TextKey>> attributes;
  std::optional<ReadBeside<decltype(&read_block_row), BlockOrder>> blocks;
};

CandidatesAhead::CandidatesAhead() = default;
CandidatesAhead::CandidatesAhead(std::unique_ptr<Reads> reads) : reads_(std::move(reads)) {}
CandidatesAhead::CandidatesAhead(CandidatesAhead&&) noexcept = default;
CandidatesAhead& CandidatesAhead::operator=(CandidatesAhead&&) noexcept = default;
CandidatesAhead::~CandidatesAhead() = default;
std::unique_ptr<CandidatesAhead::Reads> CandidatesAhead::take() { return std::move(reads_); }

namespace {

// The candidates of one read, each part (row, tags, attribute values, media,
// held blocks) one query over all of them. The candidate id is each query's
// last column, so that the others keep the numbers that a query of one
// candidate gives them (a column fault names its number). A candidate fails
// with the first fault that reading it alone meets: its row, then its tags,
// values, media and blocks; within a part, a fault while taking the rows
// before a row that does not decode.
class CandidateParts {
 public:
  // The candidates rows where `where` holds for ?1 = key, in id order, and the
  // rows of other tables whose candidate_id satisfies `owned`. With
  // `ids_first` every id is read before anything else, as a list of ids is.
  // With `ahead`, the reads it started (for the same where and key) where
  // they are still current.
  static StoreResult<CandidateParts> read(Connection& connection, std::string_view where, std::string_view owned,
                                          std::string_view key, bool ids_first,
                                          std::unique_ptr<CandidatesAhead::Reads> ahead = nullptr) {
    CandidateParts parts;
    const std::string& attributes = attributes_sql();
    const std::string blocks = std::string("SELECT ") + kHeldBlockColumns;
    const TextKey text_key{0};
    std::unique_ptr<CandidatesAhead::Reads> beside = std::move(ahead);
    if (!beside || !beside->current(connection)) {
      beside = std::make_unique<CandidatesAhead::Reads>(connection, where, key);
      KESTRABEL_TRY_VOID(beside->start(connection, where, ids_first));
    }
    const std::int64_t all = beside->all;
    {
      KESTRABEL_TRY(auto statement,
                    connection.prepare("SELECT id, title, subtitle, notes, status, eligibility, variant_group,"
                                       " created_at, updated_at, content, archived FROM candidates WHERE " +
                                       std::string(where) + " ORDER BY id"));
      KESTRABEL_TRY_VOID(statement.bind_all(key));
      while (true) {
        KESTRABEL_TRY(bool more, statement.step());
        if (!more) break;
        std::string_view id = key;
        if (ids_first) {
          KESTRABEL_TRY(id, statement.text_view(0));
        }
        parts.index_.add(id);  // copied before any other column is taken
        parts.rows_.push_back(read_candidate_row(statement));
      }
    }
    parts.index_.seal();
    if (parts.rows_.empty()) return parts;
    parts.pieces_.resize(parts.rows_.size());
    // A decision that holds most of the workspace's candidates reads the
    // other tables whole, in their own order, rather than candidate by
    // candidate through the indexes: at 10,000 candidates that is a third
    // of the time. Both give the same rows in the same order.
    const bool whole = ids_first && static_cast<std::int64_t>(parts.rows_.size()) * 2 >= all;
    const std::string of = " WHERE candidate_id " + std::string(owned);
    const std::string tags = "SELECT tag, candidate_id FROM candidate_tags";
    KESTRABEL_TRY(bool tags_read, whole ? read_part_whole(connection, tags, parts.index_, parts.pieces_, &Pieces::tags,
                                                          text_key, text_key)
                                        : StoreResult<bool>(false));
    if (!tags_read) {
      KESTRABEL_TRY_VOID(read_part(connection, tags + of + " ORDER BY candidate_id, tag", key, parts.index_,
                                   parts.pieces_, &Pieces::tags, text_key));
    }
    KESTRABEL_TRY(bool attributes_read,
                  whole ? beside->attributes->take(connection, parts.index_, parts.pieces_, &Pieces::attributes)
                        : StoreResult<bool>(false));
    if (!attributes_read) {
      KESTRABEL_TRY_VOID(read_part(connection, attributes + of + " ORDER BY candidate_id, key", key, parts.index_,
                                   parts.pieces_, &Pieces::attributes, read_attribute_value_row));
    }
    // Items at one position come in the order of their index entries.
    const std::string media = std::string("SELECT ") + kMediaColumns;
    const auto media_order = [](const Statement& s) -> SqlResult<std::pair<std::int64_t, std::int64_t>> {
      KESTRABEL_TRY(std::int64_t position, s.integer(s.column_count() - 3));
      KESTRABEL_TRY(std::int64_t rowid, s.integer(s.column_count() - 2));
      return std::pair{position, rowid};
    };
    KESTRABEL_TRY(bool media_read,
                  whole ? read_part_whole(connection, media + ", position, rowid, candidate_id FROM media_items",
                                          parts.index_, parts.pieces_, &Pieces::media, read_media_row, media_order)
                        : StoreResult<bool>(false));
    if (!media_read) {
      KESTRABEL_TRY_VOID(read_part(connection,
                                   media + ", candidate_id FROM media_items" + of +
                                       " ORDER BY candidate_id, position, rowid",
                                   key, parts.index_, parts.pieces_, &Pieces::media, read_media_row));
    }
    KESTRABEL_TRY(bool blocks_read,
                  whole ? beside->blocks->take(connection, parts.index_, parts.pieces_, &Pieces::blocks)
                        : StoreResult<bool>(false));
    if (!blocks_read) {
      KESTRABEL_TRY_VOID(read_part(connection,
                                   blocks + ", o.candidate_id" + kHeldBlockSource + " WHERE o.candidate_id " +
                                       std::string(owned) + " ORDER BY o.candidate_id, b.document, b.position, o.rowid",
                                   key, parts.index_, parts.pieces_, &Pieces::blocks, read_block_row));
    }
    // Rows are taken by place from here on.
    parts.index_ = OwnerIndex();
    return parts;
  }

  std::size_t size() const { return rows_.size(); }

  // The i-th candidate, or its first fault; with `keep_texts`, its
  // provenance texts kept as KeptCandidate says, unless it has media or a
  // corrected fact (the view changes those, so holds them whole).
  StoreResult<KeptCandidate> take(std::size_t i, bool keep_texts) {
    KeptCandidate kept;
    KESTRABEL_TRY(kept.candidate, std::move(rows_[i]));
    Candidate& candidate = kept.candidate;
    Pieces& pieces = pieces_[i];
    if (pieces.tags.fault) return fail(std::move(*pieces.tags.fault));
    candidate.tags = std::move(pieces.tags.rows);
    if (pieces.attributes.fault) return fail(std::move(*pieces.attributes.fault));
    // The rows' texts go as each candidate is taken, so that a large read
    // does not hold every raw row beside every value read from it.
    std::vector<AttributeValueRow> attribute_rows = std::move(pieces.attributes.rows);
    keep_texts = keep_texts && pieces.media.rows.empty() && !pieces.media.fault &&
                 std::none_of(attribute_rows.begin(), attribute_rows.end(),
                              [](const AttributeValueRow& row) { return row.override_json.has_value(); });
    candidate.attributes.reserve(attribute_rows.size());
    for (std::size_t a = 0; a < attribute_rows.size(); ++a) {
      AttributeValueRow& row = attribute_rows[a];
      std::optional<std::string> written;
      if (keep_texts && row.provenance_json && records::is_written_provenance_text(*row.provenance_json)) {
        written = std::move(row.provenance_json);
        row.provenance_json.reset();
      }
      KESTRABEL_TRY(auto pair, attribute_value_rows(row));
      candidate.attributes.push_back(std::move(pair));
      if (written) {
        kept.fact_provenance.resize(attribute_rows.size());
        kept.fact_provenance[a] = std::move(written);
      }
    }
    if (pieces.media.fault) return fail(std::move(*pieces.media.fault));
    KESTRABEL_TRY(candidate.media, media_items(std::move(pieces.media.rows)));
    if (pieces.blocks.fault) return fail(std::move(*pieces.blocks.fault));
    std::vector<StoreResult<BlockRow>> block_rows = std::move(pieces.blocks.rows);
    candidate.blocks.reserve(block_rows.size());
    for (std::size_t b = 0; b < block_rows.size(); ++b) {
      KESTRABEL_TRY(BlockRow row, std::move(block_rows[b]));
      if (row.written_provenance && keep_texts) {
        kept.block_provenance.resize(block_rows.size());
        kept.block_provenance[b] = std::move(row.written_provenance);
      } else if (row.written_provenance) {
        KESTRABEL_TRY(row.held.block.provenance, detail::read_provenance_column(*row.written_provenance));
      }
      candidate.blocks.push_back(std::move(row.held));
    }
    return kept;
  }

 private:
  struct Pieces {
    Part<std::string> tags;
    Part<AttributeValueRow> attributes;
    Part<MediaRow> media;
    Part<StoreResult<BlockRow>> blocks;
  };

  std::vector<StoreResult<Candidate>> rows_;
  std::vector<Pieces> pieces_;
  OwnerIndex index_;
};

// The rows of one candidate's query, taken until the first fault.
template <class Row, class ReadRow>
StoreResult<std::vector<Row>> candidate_rows(Connection& connection, const std::string& sql,
                                             std::string_view candidate_id, ReadRow read_row) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
  std::vector<Row> rows;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) return rows;
    KESTRABEL_TRY(Row row, read_row(statement));
    rows.push_back(std::move(row));
  }
}

}  // namespace

StoreResult<Candidate> load_candidate(Connection& connection, std::string_view candidate_id) {
  KESTRABEL_TRY(CandidateParts parts, CandidateParts::read(connection, "id = ?1", "= ?1", candidate_id, false));
  if (parts.size() == 0) return fail(StoreError::not_found("candidate " + std::string(candidate_id)));
  KESTRABEL_TRY(KeptCandidate kept, parts.take(0, false));
  return std::move(kept.candidate);
}

namespace {

constexpr const char* kOfDecision = "decision_id = ?1";
constexpr const char* kOwnedByDecision = "IN (SELECT id FROM candidates WHERE decision_id = ?1)";

template <class Each>
StoreResult<std::vector<Each>> decision_candidates(Connection& connection, std::string_view decision_id,
                                                   bool keep_texts) {
  KESTRABEL_TRY(CandidateParts parts,
                CandidateParts::read(connection, kOfDecision, kOwnedByDecision, decision_id, true));
  std::vector<Each> candidates;
  candidates.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    KESTRABEL_TRY(KeptCandidate kept, parts.take(i, keep_texts));
    if constexpr (std::is_same_v<Each, Candidate>) {
      candidates.push_back(std::move(kept.candidate));
    } else {
      candidates.push_back(std::move(kept));
    }
  }
  return candidates;
}

}  // namespace

StoreResult<std::vector<Candidate>> load_candidates(Connection& connection, std::string_view decision_id) {
  return decision_candidates<Candidate>(connection, decision_id, false);
}

StoreResult<std::vector<KeptCandidate>> load_kept_candidates(Connection& connection, std::string_view decision_id) {
  return decision_candidates<KeptCandidate>(connection, decision_id, true);
}

CandidatesAhead read_candidates_ahead(Connection& connection, std::string_view decision_id) {
  auto reads = std::make_unique<CandidatesAhead::Reads>(connection, kOfDecision, decision_id);
  // A fault is met again, and reported, by the read.
  if (!reads->start(connection, kOfDecision, true)) return CandidatesAhead();
  return CandidatesAhead(std::move(reads));
}

namespace {

// From this many candidates they are taken (their values read from their
// texts, their rows let go) on a thread of their own while the caller has
// those taken before: taking costs about what a view's writing of them does.
// They go over in batches, a few ahead at most.
constexpr std::size_t kTakenBeside = 4096;
constexpr std::size_t kTakenBatch = 32;
constexpr std::size_t kBatchesAhead = 4;

class TakenBeside {
 public:
  using Batch = std::vector<StoreResult<KeptCandidate>>;

  explicit TakenBeside(CandidateParts& parts) : parts_(parts) {}
  TakenBeside(const TakenBeside&) = delete;
  TakenBeside& operator=(const TakenBeside&) = delete;
  // However the caller leaves, the taking stops before the parts go.
  ~TakenBeside() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    moved_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // False where no thread is to be had.
  bool start() {
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // The next batch; empty once all are given. What the taking threw is
  // thrown here.
  Batch next() {
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (ready_.empty() && thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    if (ready_.empty()) return {};
    Batch batch = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    moved_.notify_all();
    return batch;
  }

  // A batch given: it goes back to be let go on the taking thread, whose
  // heap its memory came from, rather than contend with that thread for it.
  void spent(Batch batch) {
    std::lock_guard lock(mutex_);
    spent_.push_back(std::move(batch));
  }

 private:
  void run() {
    std::exception_ptr thrown;
    try {
      take_all();
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      thrown_ = thrown;
      ended_ = true;
    }
    moved_.notify_all();
  }

  void take_all() {
    const std::size_t n = parts_.size();
    bool faulted = false;
    for (std::size_t i = 0; i < n && !faulted; i += kTakenBatch) {
      Batch batch;
      batch.reserve(kTakenBatch);
      for (std::size_t j = i; j < std::min(n, i + kTakenBatch) && !faulted; ++j) {
        batch.push_back(parts_.take(j, true));
        faulted = !batch.back().ok();
      }
      std::unique_lock lock(mutex_);
      moved_.wait(lock, [&] { return ready_.size() < kBatchesAhead || stopped_; });
      if (stopped_) break;
      ready_.push_back(std::move(batch));
      const std::deque<Batch> spent = std::move(spent_);
      spent_.clear();
      lock.unlock();
      moved_.notify_all();
    }
  }

  CandidateParts& parts_;
  std::mutex mutex_;
  std::condition_variable moved_;  // a batch handed over or taken, or an end
  std::deque<Batch> ready_;
  std::deque<Batch> spent_;
  bool stopped_ = false;
  bool ended_ = false;
  std::exception_ptr thrown_;
  std::thread thread_;
};

}  // namespace

StoreResult<void> each_kept_candidate(Connection& connection, std::string_view decision_id, CandidatesAhead ahead,
                                      const std::function<void(std::size_t)>& count,
                                      const std::function<void(KeptCandidate&&)>& each) {
  std::unique_ptr<CandidatesAhead::Reads> reads = ahead.take();
  if (reads && reads->key != decision_id) reads.reset();
  KESTRABEL_TRY(CandidateParts parts,
                CandidateParts::read(connection, kOfDecision, kOwnedByDecision, decision_id, true, std::move(reads)));
  count(parts.size());
  if (parts.size() >= kTakenBeside) {
    TakenBeside taken(parts);
    if (taken.start()) {
      for (TakenBeside::Batch batch = taken.next(); !batch.empty(); batch = taken.next()) {
        for (auto& kept : batch) {
          if (!kept) return fail(std::move(kept.error()));
          each(std::move(*kept));
        }
        taken.spent(std::move(batch));
      }
      return {};
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    KESTRABEL_TRY(KeptCandidate kept, parts.take(i, true));
    each(std::move(kept));
  }
  return {};
}

StoreResult<std::int64_t> count_decision_candidates(Connection& connection, std::string_view decision_id) {
  return count_where(connection, "decision_id = ?1", decision_id);
}

StoreResult<Candidate> whole_candidate(const KeptCandidate& kept) {
  Candidate candidate = kept.candidate;
  for (std::size_t a = 0; a < kept.fact_provenance.size(); ++a) {
    if (!kept.fact_provenance[a]) continue;
    KESTRABEL_TRY(candidate.attributes[a].second.provenance, detail::read_provenance_column(*kept.fact_provenance[a]));
  }
  for (std::size_t b = 0; b < kept.block_provenance.size(); ++b) {
    if (!kept.block_provenance[b]) continue;
    KESTRABEL_TRY(candidate.blocks[b].block.provenance, detail::read_provenance_column(*kept.block_provenance[b]));
  }
  return candidate;
}

StoreResult<std::vector<MediaItem>> load_media_items(Connection& connection, std::string_view candidate_id) {
  KESTRABEL_TRY(auto rows, candidate_rows<MediaRow>(connection,
                                                    std::string("SELECT ") + kMediaColumns +
                                                        " FROM media_items WHERE candidate_id = ?1 ORDER BY position",
                                                    candidate_id, read_media_row));
  return media_items(std::move(rows));
}

StoreResult<std::vector<HeldBlock>> load_held_blocks(Connection& connection, std::string_view candidate_id) {
  KESTRABEL_TRY(auto outcomes,
                candidate_rows<StoreResult<HeldBlock>>(connection,
                                                       std::string("SELECT ") + kHeldBlockColumns + kHeldBlockSource +
                                                           " WHERE o.candidate_id = ?1 ORDER BY b.document, b.position",
                                                       candidate_id, read_held_block_row));
  return held_blocks(std::move(outcomes));
}

StoreResult<void> update_candidate_archived(Connection& connection, std::string_view candidate_id, bool archived) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("UPDATE candidates SET archived = ?2, updated_at = ?3 WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id, std::int64_t{archived ? 1 : 0}, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

StoreResult<void> update_candidate_text(Connection& connection, std::string_view candidate_id,
                                        std::string_view title, const std::optional<std::string>& subtitle,
                                        std::string_view notes, const std::optional<std::string>& content) {
  KESTRABEL_TRY(auto statement, connection.prepare("UPDATE candidates SET title = ?2, subtitle = ?3, notes = ?4,"
                                                   " content = ?5, updated_at = ?6 WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id, title, subtitle, notes, content, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  if (connection.changes() == 0) return fail(StoreError::not_found("candidate " + std::string(candidate_id)));
  return {};
}

StoreResult<void> delete_candidate(Connection& connection, std::string_view candidate_id) {
  KESTRABEL_TRY(std::int64_t count, count_candidate_events(connection, candidate_id));
  if (count > 0) {
    return fail(StoreError::refused(std::string(candidate_id) + " appears in " + std::to_string(count) +
                                    " recorded comparison(s); archive it instead"));
  }
  static constexpr const char* kDeletes[] = {
      "DELETE FROM annotations WHERE candidate_id = ?1 OR pair_left = ?1 OR pair_right = ?1",
      "DELETE FROM pending_opens WHERE candidate_id = ?1",
      "DELETE FROM candidates WHERE id = ?1",
  };
  for (const char* sql : kDeletes) {
    KESTRABEL_TRY(auto statement, connection.prepare(sql));
    KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
    KESTRABEL_TRY_VOID(statement.run());
  }
  return {};
}

std::string new_decision_id() { return new_id("dec-"); }
std::string new_candidate_id() { return new_id("cand-"); }

}  // namespace kestrabel::store
