// The records the page receives from the core, as far as the page reads them.
// They arrive as JSON and are held as they arrive; nothing here converts them.

export type AttrValue =
  | { type: 'text' | 'long_text' | 'date' | 'enum' | 'url'; value: string }
  | { type: 'number'; value: number | null }
  | { type: 'currency'; value: { minor_units: number; code: string } }
  | { type: 'duration'; value: { seconds: number } }
  | { type: 'boolean'; value: boolean }
  | { type: 'rating'; value: { value: number; out_of: number } };

export interface Provenance {
  document: string;
  sheet?: string | null;
  page?: number | null;
  /** Fractions of the page picture. */
  rect?: { x: number; y: number; width: number; height: number } | null;
  /** The page picture, for text recognised from pixels. */
  picture?: string | null;
  /** 0 to 1; only for text recognised from pixels. */
  confidence?: number | null;
  quote: string;
  before: string;
  after: string;
  [key: string]: unknown;
}

/** A source block a candidate holds. */
export interface HeldBlock {
  id: string;
  document: string;
  position: number;
  line_start: number;
  line_end: number;
  text: string;
  provenance: Provenance | null;
  placed_by: 'READER' | 'USER';
}

/** A block of a read document, with every candidate that holds it. */
export interface DocumentBlock {
  id: string;
  document: string;
  position: number;
  line_start: number;
  line_end: number;
  text: string;
  provenance: Provenance | null;
  owners: { candidate: string; placed_by: 'READER' | 'USER' }[];
}

export interface AttributeValue {
  value: AttrValue;
  provenance: Provenance | null;
  user_override: AttrValue | null;
  [key: string]: unknown;
}

export interface MediaItem {
  id: string;
  path: string;
  kind: string;
  missing: boolean;
  checksum?: string | null;
  size_bytes?: number | null;
  /** The camera-raw picture's preview file. */
  preview?: string | null;
  /** An address carrying bytes a host sent; set only for received material. */
  src?: string;
  [key: string]: unknown;
}

/** The envelope and levels of one take; a figure that was not finite arrives as null. */
export interface AudioAnalysis {
  peaks: (number | null)[];
  rms_dbfs: number | null;
  peak_dbfs: number | null;
}

export interface Candidate {
  id: string;
  title: string;
  subtitle: string | null;
  notes: string;
  content: string | null;
  archived: boolean;
  tags: string[];
  attributes: [string, AttributeValue][];
  media: MediaItem[];
  blocks?: HeldBlock[];
  [key: string]: unknown;
}

export interface RankRow {
  from: number;
  to: number;
  kind: string;
  members: string[];
}

export interface Standing {
  candidate: string;
  direct_comparisons: number;
  [key: string]: unknown;
}

export type Pairing = 'by_name' | 'by_kind' | 'by_index';

/** The goal a decision's questions aim at, tagged by "goal". */
export type RankingGoal =
  | { goal: 'pick_one' }
  | { goal: 'shortlist'; k: number }
  | { goal: 'rank_all' }
  | { goal: 'explore' };

export interface NextQuestion {
  left: string;
  right: string;
  reason: string;
}

export interface Ranking {
  goal?: RankingGoal;
  status?: { status: string; k?: number | null };
  rows: RankRow[];
  stats: { direct_relations: number; inferred_relations?: number; unresolved_pairs?: number; [key: string]: unknown };
  [key: string]: unknown;
}

export interface DecisionView {
  name: string;
  candidates: Candidate[];
  ranking: Ranking;
  next_question?: NextQuestion | null;
  standings: Standing[];
  pairing: Pairing[];
  card_keys: string[];
  [key: string]: unknown;
}

export interface DecisionRow {
  id: string;
  name: string;
  candidates: number;
  archived: boolean;
}

export interface HistoryState {
  undo: string | null;
  redo: string | null;
}

export interface Instance {
  name: string;
  id: string;
}

export interface Update {
  checking: boolean;
  running: string;
  available: string | null;
  notes: string | null;
  can_open: boolean;
  trouble: string | null;
  [key: string]: unknown;
}

export interface FolderPreview {
  folders: number;
  loose: number;
  ambiguous: number;
  [key: string]: unknown;
}

/** One row of the core's table of file kinds (`file_kinds`). */
export interface FileKind {
  extension: string;
  kind: string;
  camera_raw: boolean;
  runs_programs: boolean;
  media_type: string | null;
  /** Where a dropped file of the kind is imported. */
  dropped: 'folder' | 'structured' | 'document';
}
