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
  quote: string;
  before: string;
  after: string;
  [key: string]: unknown;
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

export interface DecisionView {
  name: string;
  candidates: Candidate[];
  ranking: { rows: RankRow[]; stats: { direct_relations: number; [key: string]: unknown }; [key: string]: unknown };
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
