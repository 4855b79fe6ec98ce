// The command client: one function per window command, and the only place in
// the page that invokes one. Functions of `api` that send a decision and take
// none send the open decision, read at the moment of the call.
import { invoke } from './bridge';
import { decision } from './decision';
import type { AudioAnalysis, DecisionRow, DecisionView, FileKind, HistoryState, Instance, Update } from './types';

const call = <T>(command: string, args: Record<string, unknown> = {}) => invoke(command, args) as Promise<T>;
const open = () => decision.value;
const today = () => new Date().toISOString().slice(0, 10);

type View = Promise<DecisionView>;

// media_analysis: the take's analysis, or null when it cannot be analysed.
const mediaAnalysis = (media: string) => call<AudioAnalysis | null>('media_analysis', { media });

export const api = {
  view: (forDecision: string = open()) => call<DecisionView>('decision_view', { decision: forDecision }),
  rename: (name: string, forDecision?: string): View =>
    call('rename_decision', { decision: forDecision ?? open(), name }),
  decisions: () => call<DecisionRow[]>('list_decisions'),
  searchDecisions: (query: string) => call<DecisionRow[]>('search_decisions', { query }),
  createDecision: (name: string) => call<DecisionRow>('create_decision', { name }),
  archiveDecision: (id: string, archived: boolean) => call<null>('archive_decision', { decision: id, archived }),
  deleteArchivedDecision: (id: string) => call<null>('delete_archived_decision', { decision: id }),
  folderOfFileIsReadable: (path: string) => call<boolean>('folder_of_file_is_readable', { path }),
  rememberFolder: (path: string) => call<boolean>('remember_folder', { path }),
  openPrivacyPage: () => call<null>('open_privacy_page'),
  appVersion: () => call<string>('app_version'),
  licenceAgreement: () => call<string>('licence_agreement'),
  openExternally: (candidate: string, media: string) =>
    call<null>('open_externally', { decision: open(), candidate, media }),
  openDocumentExternally: (document: string) => call<null>('open_document_externally', { decision: open(), document }),
  documentBlocks: (document: string) => call<unknown[]>('document_blocks', { decision: open(), document }),
  documentsRead: () => call<string[]>('documents_read', { decision: open() }),
  placeBlocks: (placements: unknown): View => call('place_blocks', { decision: open(), placements }),
  analysis: mediaAnalysis,
  mediaAnalysis,
  derivePreviews: (forDecision: string = open()) => call<number>('derive_previews', { decision: forDecision }),

  setCriterion: (criterion: string | null): View => call('set_criterion', { decision: open(), criterion }),
  setCardKeys: (keys: string[]): View => call('set_card_keys', { decision: open(), keys }),
  setRequirements: (requirements: unknown[]): View => call('set_requirements', { decision: open(), requirements }),
  setPairing: (pairing: string[], forDecision: string = open()): View =>
    call('set_pairing', { decision: forDecision, pairing }),
  setGoal: (goal: unknown): View => call('set_goal', { decision: open(), goal }),
  noteBlind: (on: boolean) => call<null>('note_blind', { decision: open(), on }),
  layered: () => call<unknown>('layered_view', { decision: open() }),
  setComposition: (policy: unknown) => call<unknown>('set_composition', { decision: open(), policy }),
  addCandidate: (title: string): View => call('add_candidate', { decision: open(), title }),
  updateCandidate: (candidate: string, title: string, subtitle: string | null, notes: string, content: string | null): View =>
    call('update_candidate', { decision: open(), candidate, title, subtitle, notes, content }),
  setStatus: (candidate: string, status: string): View => call('set_candidate_status', { decision: open(), candidate, status }),
  setArchived: (candidate: string, archived: boolean): View =>
    call('set_candidate_archived', { decision: open(), candidate, archived }),
  setArchivedMany: (candidates: string[], archived: boolean): View =>
    call('set_candidates_archived', { decision: open(), candidates, archived }),
  setAttribute: (candidate: string, key: string, text: string): View =>
    call('set_text_attribute', { decision: open(), candidate, key, text }),
  removeAttribute: (candidate: string, key: string): View =>
    call('remove_text_attribute', { decision: open(), candidate, key }),
  confirmCandidate: (candidate: string): View => call('confirm_candidate', { decision: open(), candidate }),
  confirmAttribute: (candidate: string, key: string): View => call('confirm_attribute', { decision: open(), candidate, key }),
  choose: (
    left: string,
    right: string,
    winner: string | null,
    blind: boolean,
    inPlace: boolean,
    positionA: string | null = null,
    sides: unknown[] = [],
  ): View => call('record_choice', { decision: open(), left, right, winner, blind, inPlace, positionA, sides }),
  skip: (left: string, right: string): View => call('skip_comparison', { decision: open(), left, right }),
  comparisonNote: (left: string, right: string) => call<string | null>('comparison_note', { decision: open(), left, right }),
  setComparisonNote: (left: string, right: string, note: string): View =>
    call('set_comparison_note', { decision: open(), left, right, note }),
  candidateAnnotations: (candidate: string) => call<unknown[]>('candidate_annotations', { decision: open(), candidate }),
  pairStanding: (a: string, b: string) => call<unknown>('pair_standing', { decision: open(), a, b }),
  history: () => call<unknown[]>('decision_history', { decision: open() }),
  historyState: (forDecision: string = open()) => call<HistoryState>('history_state', { decision: forDecision }),
  undo: (): View => call('undo_last', { decision: open() }),
  redo: (): View => call('redo_last', { decision: open() }),

  inspectFolder: (path: string) => call<import('./types').FolderPreview>('inspect_folder', { path }),
  sourceIsFolder: (path: string) => call<boolean>('source_is_folder', { path }),
  fileKinds: () => call<FileKind[]>('file_kinds'),
  ingestFolder: (path: string, plan: unknown, ocrImages = false, forDecision: string = open()) =>
    call<{ view: DecisionView; report: IngestReport }>('ingest_folder', { decision: forDecision, path, plan, ocrImages }),
  inspectStructuredFile: (path: string) => call<unknown>('inspect_structured_file', { path }),
  importStructuredFile: (path: string, nameField: string, relatedFiles = false, ocrImages = false) =>
    call<{ view: DecisionView; recognition: UnreadPictures | null }>('import_structured_file', {
      decision: open(),
      path,
      nameField,
      relatedFiles,
      ocrImages,
    }),
  proposeCandidates: (path: string, listed: string[] = [], relatedFiles = false, ocrImages = false) =>
    call<unknown>('propose_candidates', { decision: open(), path, listed, relatedFiles, ocrImages }),
  readListFile: (path: string) => call<string>('read_list_file', { path }),
  keepCandidates: (reading: string, keep: unknown, add: unknown) => call<unknown>('keep_candidates', { reading, keep, add }),
  renderDocument: (format: 'markdown' | 'csv' | 'pdf') =>
    call<unknown>('render_document', { decision: open(), format, generated: today() }),
  renderOriginals: (limit: number | null) => call<unknown>('render_originals', { decision: open(), limit }),
  commitExport: (temp: string, destination: string) => call<unknown>('commit_export', { temp, destination }),
  discardExport: (temp: string) => call<null>('discard_export', { temp }),
  exportHistory: (path: string) => call<unknown>('export_history', { decision: open(), path }),
};

/** Pictures an import was asked to read for text and could not: recognition did not start, for the reason given. */
export interface UnreadPictures {
  pictures: number;
  why: string;
}

export interface IngestReport {
  created: number;
  updated: number;
  unchanged: number;
  needs_interpretation: number;
  unreadable: unknown[];
  recognition?: UnreadPictures | null;
}

export const joining = {
  hosts: () => call<unknown>('discover_hosts'),
  offeredAt: (at: unknown, code: string) => call<unknown[]>('offered_at', { at, code }),
  join: (at: unknown, forDecision: string, senses: unknown, code: string) =>
    call<unknown>('join_host', { at, decision: forDecision, senses, code }),
  admitted: () => call<unknown>('admitted_yet'),
  next: () => call<unknown>('next_comparison'),
  submit: (lease: string, verdict: unknown, because: string | null) =>
    call<unknown>('submit_judgement', { lease, verdict, because }),
  standing: () => call<unknown>('joined_standing'),
  openMaterial: (key: string, called: string) => call<null>('open_joined_material', { key, called }),
  leave: () => call<null>('leave'),
};

export const hosting = {
  offer: (forDecision: string) => call<unknown>('start_hosting', { decision: forDecision }),
  stop: (forDecision: string) => call<unknown>('stop_hosting', { decision: forDecision }),
  status: () => call<unknown>('hosting_status'),
  mcpSetup: (forDecision: string) => call<unknown>('mcp_setup', { decision: forDecision }),
  confirm: (request: string) => call<unknown>('confirm_request', { request }),
  refuse: (request: string) => call<unknown>('refuse_request', { request }),
  newCode: () => call<unknown>('new_code'),
};

export const corpus = {
  view: (forDecision: string) => call<unknown>('corpus_view', { decision: forDecision }),
  addFolder: (forDecision: string, path: string, recursive: boolean) =>
    call<unknown>('add_local_folder', { decision: forDecision, path, recursive }),
  expect: (forDecision: string, name: string) => call<unknown>('expect_machine', { decision: forDecision, name }),
  forget: (forDecision: string, id: string) => call<unknown>('forget_machine', { decision: forDecision, id }),
};

export const instance = {
  read: () => call<Instance>('this_instance'),
  name: (name: string) => call<Instance>('name_this_instance', { name }),
};

export const notices = {
  read: () => call<Notices>('third_party_notices'),
};

export const updates = {
  read: () => call<Update>('update_state'),
  setChecking: (on: boolean) => call<Update>('set_update_check', { on }),
  recheck: () => call<Update>('recheck_updates'),
  openDownloadPage: () => call<null>('open_download_page'),
};

export interface NoticePackage {
  name: string;
  version: string;
  licence: string;
  copyright?: string[] | string;
  url?: string | null;
  gate?: string | null;
  [key: string]: unknown;
}

export interface Notices {
  concerns?: (NoticePackage & { verdict?: string })[];
  models?: (NoticePackage & { how?: string })[];
  core?: NoticePackage[];
  page?: NoticePackage[];
  texts?: Record<string, string>;
  unbundled?: string[];
  [key: string]: unknown;
}
