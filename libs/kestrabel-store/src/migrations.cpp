// The 20 SQL migrations of the workspace file. Migrations 1 to 15 create
// their objects plainly; 16 to 20 with IF NOT EXISTS. Never edit a script
// once released: files in the field were made by it. A new change is a new
// migration at the end.

#include <array>

#include "kestrabel/store/schema.hpp"

namespace kestrabel::store {

namespace {

// Deleting a workspace cascades to its decisions and on to their rows, provided foreign keys are
// enabled on the connection, as SQLite requires. Preference events refuse updates outright, and
// refuse deletes while their decision exists; in a cascade the decision row is already gone, so
// the count is 0 and the delete passes. An event's candidate ids carry no REFERENCES, so the
// history survives the removal of a candidate. A status_history key includes changed_at, so one
// candidate cannot have two entries with the same time.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;

CREATE TABLE decisions (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  goal TEXT NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX decisions_by_workspace ON decisions(workspace_id);

CREATE TABLE candidates (
  id TEXT PRIMARY KEY,
  decision_id TEXT NOT NULL REFERENCES decisions(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  subtitle TEXT,
  notes TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  eligibility TEXT NOT NULL,
  variant_group TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE INDEX candidates_by_decision ON candidates(decision_id);

CREATE TABLE candidate_tags (
  candidate_id TEXT NOT NULL REFERENCES candidates(id) ON DELETE CASCADE,
  tag TEXT NOT NULL,
  PRIMARY KEY (candidate_id, tag)
) STRICT;

CREATE TABLE attribute_values (
  candidate_id TEXT NOT NULL REFERENCES candidates(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value_json TEXT NOT NULL,
  source TEXT NOT NULL,
  source_ref TEXT,
  confidence REAL,
  review_state TEXT NOT NULL,
  override_json TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (candidate_id, key)
) STRICT;
CREATE INDEX attribute_values_unreviewed ON attribute_values(review_state)
  WHERE review_state = 'UNREVIEWED';

CREATE TABLE media_items (
  id TEXT PRIMARY KEY,
  candidate_id TEXT NOT NULL REFERENCES candidates(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  checksum TEXT,
  kind TEXT NOT NULL,
  role TEXT NOT NULL,
  focal_json TEXT,
  missing INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX media_by_candidate ON media_items(candidate_id, position);

CREATE TABLE context_snapshots (
  id TEXT PRIMARY KEY,
  decision_id TEXT NOT NULL REFERENCES decisions(id) ON DELETE CASCADE,
  payload_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;

CREATE TABLE preference_events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  decision_id TEXT NOT NULL REFERENCES decisions(id) ON DELETE CASCADE,
  left_candidate_id TEXT NOT NULL,
  right_candidate_id TEXT NOT NULL,
  outcome_json TEXT NOT NULL,
  source TEXT NOT NULL,
  context_snapshot_id TEXT REFERENCES context_snapshots(id),
  blind INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX preference_events_by_decision ON preference_events(decision_id, seq);

CREATE TRIGGER preference_events_immutable_update
BEFORE UPDATE ON preference_events
FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'preference history is append-only: use a new event to supersede');
END;

CREATE TRIGGER preference_events_immutable_delete
BEFORE DELETE ON preference_events
FOR EACH ROW
WHEN (SELECT COUNT(*) FROM decisions WHERE id = OLD.decision_id) > 0
BEGIN
  SELECT RAISE(ABORT, 'preference history is append-only: retire the event instead');
END;

CREATE TABLE retired_events (
  event_id TEXT PRIMARY KEY REFERENCES preference_events(id),
  decision_id TEXT NOT NULL REFERENCES decisions(id) ON DELETE CASCADE,
  reason TEXT NOT NULL,
  retired_at INTEGER NOT NULL
) STRICT;
CREATE INDEX retired_events_by_decision ON retired_events(decision_id);

CREATE TABLE status_history (
  candidate_id TEXT NOT NULL REFERENCES candidates(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  changed_at INTEGER NOT NULL,
  PRIMARY KEY (candidate_id, changed_at)
) STRICT;
)sql";

// A NULL decision_id is allowed, and such a row is not removed with any decision. AUTOINCREMENT
// keeps seq from reusing the numbers of deleted rows, so a higher seq means a later entry.
constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE command_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  decision_id TEXT REFERENCES decisions(id) ON DELETE CASCADE,
  command_json TEXT NOT NULL,
  inverse_json TEXT,
  state TEXT NOT NULL,
  executed_at INTEGER NOT NULL
) STRICT;
CREATE INDEX command_log_by_decision ON command_log(decision_id, seq);
)sql";

// The fingerprint is the whole key and refers to no media row, so an analysis stays when the media
// it was made from is deleted. The primary key is also what the ON CONFLICT clause of
// store_media_analysis depends on.
constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE media_analysis (
  fingerprint TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  analysed_at INTEGER NOT NULL
) STRICT;
)sql";

// Adding a column does not fire the update trigger on this append-only table. Events recorded
// earlier read as NULL, and the trigger then keeps them from being filled in later.
constexpr std::string_view kMigration4 = R"sql(
ALTER TABLE preference_events ADD COLUMN inferred_expectation TEXT;
)sql";

// Nullable without a default, so existing candidates have NULL here rather than an empty text.
constexpr std::string_view kMigration5 = R"sql(
ALTER TABLE candidates ADD COLUMN content TEXT;
)sql";

// SQLite accepts a new NOT NULL column only with a default that is not NULL; decisions already
// stored read as an empty JSON list.
constexpr std::string_view kMigration6 = R"sql(
ALTER TABLE decisions ADD COLUMN pairing TEXT NOT NULL DEFAULT '[]';
)sql";

// Existing decisions start with 0, so none becomes archived by the upgrade.
constexpr std::string_view kMigration7 = R"sql(
ALTER TABLE decisions ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
)sql";

// From here on a candidate's status is INBOX or CONSIDERING, and being
// archived is a flag of its own.
constexpr std::string_view kMigration8 = R"sql(
ALTER TABLE candidates ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
UPDATE candidates SET archived = 1 WHERE status IN ('ARCHIVED', 'REJECTED');
UPDATE candidates SET status = 'CONSIDERING' WHERE status <> 'INBOX';
UPDATE status_history SET status = 'CONSIDERING' WHERE status <> 'INBOX';
)sql";

constexpr std::string_view kMigration9 = R"sql(
ALTER TABLE decisions ADD COLUMN card_keys TEXT NOT NULL DEFAULT '[]';
)sql";

// Older answers keep NULL, since the update trigger of migration 1 rules out setting it
// afterwards.
constexpr std::string_view kMigration10 = R"sql(
ALTER TABLE preference_events ADD COLUMN judged_by TEXT;
)sql";

constexpr std::string_view kMigration11 = R"sql(
ALTER TABLE decisions ADD COLUMN composition TEXT;
)sql";

// Decisions from before this step have no criterion, yet already count as version 1, so readers
// must accept a NULL criterion next to a valid version number.
constexpr std::string_view kMigration12 = R"sql(
ALTER TABLE decisions ADD COLUMN criterion TEXT;
ALTER TABLE decisions ADD COLUMN criterion_version INTEGER NOT NULL DEFAULT 1;
)sql";

// Keyed like media_analysis and likewise tied to no media row. The two caches are separate tables,
// so either can hold a fingerprint that the other lacks.
constexpr std::string_view kMigration13 = R"sql(
CREATE TABLE content_hashes (
  fingerprint TEXT PRIMARY KEY,
  hash TEXT NOT NULL,
  hashed_at INTEGER NOT NULL
) STRICT;
)sql";

constexpr std::string_view kMigration14 = R"sql(
ALTER TABLE attribute_values ADD COLUMN provenance_json TEXT;
)sql";

constexpr std::string_view kMigration15 = R"sql(
ALTER TABLE decisions ADD COLUMN dimensions TEXT NOT NULL DEFAULT '[]';
)sql";

// The composite key lets one block belong to several candidates, but to each only once. Deleting a
// block or a candidate removes the ownership rows, while the block itself stays when an owning
// candidate goes.
constexpr std::string_view kMigration16 = R"sql(
CREATE TABLE IF NOT EXISTS document_blocks (
  id TEXT PRIMARY KEY,
  decision_id TEXT NOT NULL REFERENCES decisions(id) ON DELETE CASCADE,
  document TEXT NOT NULL,
  position INTEGER NOT NULL,
  line_start INTEGER NOT NULL,
  line_end INTEGER NOT NULL,
  text TEXT NOT NULL,
  provenance_json TEXT,
  read_at INTEGER NOT NULL
) STRICT;
CREATE INDEX IF NOT EXISTS document_blocks_by_document
  ON document_blocks(decision_id, document, position);

CREATE TABLE IF NOT EXISTS block_owners (
  block_id TEXT NOT NULL REFERENCES document_blocks(id) ON DELETE CASCADE,
  candidate_id TEXT NOT NULL REFERENCES candidates(id) ON DELETE CASCADE,
  placed_by TEXT NOT NULL,
  placed_at INTEGER NOT NULL,
  PRIMARY KEY (block_id, candidate_id)
) STRICT;
CREATE INDEX IF NOT EXISTS block_owners_by_candidate ON block_owners(candidate_id);
)sql";

// With event_id as the primary key an answer has at most one provenance row. In pending_opens only
// the decision is a foreign key, so a row there can outlast its candidate or media item.
constexpr std::string_view kMigration17 = R"sql(
CREATE TABLE IF NOT EXISTS judgement_provenance (
  event_id TEXT PRIMARY KEY REFERENCES preference_events(id) ON DELETE CASCADE,
  payload_json TEXT NOT NULL,
  recorded_at INTEGER NOT NULL
) STRICT;

CREATE TABLE IF NOT EXISTS pending_opens (
  id TEXT PRIMARY KEY,
  decision_id TEXT NOT NULL REFERENCES decisions(id) ON DELETE CASCADE,
  candidate_id TEXT NOT NULL,
  media_id TEXT NOT NULL,
  opened_at INTEGER NOT NULL
) STRICT;
CREATE INDEX IF NOT EXISTS pending_opens_by_candidate ON pending_opens(decision_id, candidate_id);
)sql";

// Deleting an annotation sets supersedes to NULL in those that replaced it, so they are kept. The
// CHECK stops a note from superseding itself. Candidate, media and pair ids are plain text without
// references, so notes remain when what they name is deleted; only the decision takes them with
// it.
constexpr std::string_view kMigration18 = R"sql(
CREATE TABLE IF NOT EXISTS annotations (
  id TEXT PRIMARY KEY,
  decision_id TEXT NOT NULL REFERENCES decisions(id) ON DELETE CASCADE,
  subject_kind TEXT NOT NULL,
  candidate_id TEXT,
  media_id TEXT,
  pair_left TEXT,
  pair_right TEXT,
  criterion_version INTEGER,
  subject_json TEXT NOT NULL,
  locus_json TEXT NOT NULL,
  note TEXT NOT NULL,
  author TEXT NOT NULL,
  supersedes TEXT REFERENCES annotations(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  CHECK (supersedes IS NULL OR supersedes <> id)
) STRICT;
CREATE INDEX IF NOT EXISTS annotations_by_candidate ON annotations(decision_id, candidate_id);
CREATE INDEX IF NOT EXISTS annotations_by_pair ON annotations(decision_id, pair_left, pair_right);
CREATE INDEX IF NOT EXISTS annotations_by_author ON annotations(decision_id, author);
)sql";

// Needs the table from migration 17. The delete guard lets a row go only once its event is gone,
// which is the case when the cascade from preference_events reaches it. Events in turn can go only
// after their decision, so removing a decision clears both tables, while a direct delete of
// provenance is aborted.
constexpr std::string_view kMigration19 = R"sql(
CREATE TRIGGER IF NOT EXISTS judgement_provenance_immutable_update
BEFORE UPDATE ON judgement_provenance
FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'judgement provenance is append-only: record a new answer instead');
END;

CREATE TRIGGER IF NOT EXISTS judgement_provenance_immutable_delete
BEFORE DELETE ON judgement_provenance
FOR EACH ROW
WHEN (SELECT COUNT(*) FROM preference_events WHERE id = OLD.event_id) > 0
BEGIN
  SELECT RAISE(ABORT, 'judgement provenance is append-only: retire the answer instead');
END;
)sql";

// The one table that is not STRICT.
constexpr std::string_view kMigration20 = R"sql(
CREATE TABLE IF NOT EXISTS decision_requirements (
  decision_id TEXT PRIMARY KEY REFERENCES decisions(id) ON DELETE CASCADE,
  requirements TEXT NOT NULL DEFAULT '[]'
);
)sql";

// The position decides the number: migration n sits at index n - 1, so entries must not be
// reordered or removed. Raise the array size along with a new entry; a size larger than the list
// would compile and leave empty scripts at the end.
constexpr std::array<std::string_view, 20> kScripts = {
    kMigration1,  kMigration2,  kMigration3,  kMigration4,  kMigration5,  kMigration6,  kMigration7,
    kMigration8,  kMigration9,  kMigration10, kMigration11, kMigration12, kMigration13, kMigration14,
    kMigration15, kMigration16, kMigration17, kMigration18, kMigration19, kMigration20,
};

}  // namespace

// Numbers start at 1, so 1 gives kScripts[0] and 20 gives kScripts[19]. Outside that range, as for
// 0 or 21, the view is empty, and a caller has to check for that before running it. The text lives
// in string literals, so the view stays valid for the whole run of the program.
std::string_view migration_script(int number) {
  if (number < 1 || number > static_cast<int>(kScripts.size())) return {};
  return kScripts[static_cast<std::size_t>(number - 1)];
}

}  // namespace kestrabel::store
