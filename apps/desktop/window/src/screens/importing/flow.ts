// The rules of the "Add candidates" dialog that need no screen: what a
// folder's survey presets, when starting is allowed, and the words it shows.
import type { FolderPreview, Pairing } from '../../types';

export type ImportSource = 'document' | 'folder' | 'structured';
export type ImportIntent = 'candidates' | 'document';
export type Layout = 'flat' | 'folders' | 'stems';

export interface Survey extends FolderPreview {
  images: number;
  pairable: boolean;
  pair_by_name: boolean;
  pair_by_kind: boolean;
}

export interface StructuredPreview {
  fields: string[];
  records: number;
}

/** The most names the list summary shows. */
export const SHOWN = 8;

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function listSummary(names: string[]): string {
  if (names.length === 0) return 'No names yet';
  const shown = names.slice(0, SHOWN).join(', ');
  const more = names.length > SHOWN ? `, and ${names.length - SHOWN} more` : '';
  return `${names.length} ${names.length === 1 ? 'name' : 'names'}: ${shown}${more}`;
}

/** The layout a survey makes evident, or null when the person must choose. */
export function presetLayout(preview: FolderPreview): Layout | null {
  if (preview.folders > 0 && preview.loose === 0) return 'folders';
  if (preview.folders === 0) return 'flat';
  return null;
}

export const subfolderNote = (preview: FolderPreview): string =>
  preview.folders === 0 ? 'No subfolders found.' : `${plural(preview.folders, 'candidate', 'candidates')}; loose files are left out.`;

export const recordsNote = (records: number): string =>
  `${plural(records, 'record', 'records')}. Other fields become candidate details and source text.`;

export interface Choices {
  path?: string;
  source?: ImportSource;
  intent?: ImportIntent;
  preview: FolderPreview | null;
  layout: Layout | null;
  structured: StructuredPreview | null;
  nameField: string;
  useList: boolean;
  names: string[];
}

/** Whether "Add candidates" may start. */
export function canStart(c: Choices): boolean {
  if (!c.path || !c.source || !c.intent) return false;
  if (c.source === 'folder' && c.intent !== 'document' && (c.preview === null || c.layout === null)) return false;
  if (c.source === 'structured' && (c.structured === null || c.nameField === '')) return false;
  if (c.useList && c.intent === 'document' && c.names.length === 0) return false;
  return true;
}

export function planFor(layout: Layout): Record<string, string> {
  if (layout === 'flat') return { layout: 'flat', text: 'candidates' };
  return { layout };
}

const ORDER: Pairing[] = ['by_name', 'by_kind', 'by_index'];

/** The rules with `rule` turned on or off, always in the fixed order. */
export function togglePairing(rules: Pairing[], rule: Pairing, on: boolean): Pairing[] {
  const chosen = new Set(rules);
  if (on) chosen.add(rule);
  else chosen.delete(rule);
  return ORDER.filter((r) => chosen.has(r));
}

export const lastComponent = (path: string): string => path.split(/[\\/]/).filter((part) => part !== '').pop() ?? path;

/** The candidate box after a list file's names arrive. */
export const withListFile = (box: string, names: string): string => (box.trim() === '' ? names : `${box.trimEnd()}\n${names}`);

export const DOCUMENT_EXTENSIONS = [
  'md', 'txt', 'markdown', 'text', 'pdf', 'docx', 'pages', 'rtf', 'html', 'htm', 'png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif',
  'tif', 'tiff', 'wav', 'mp3', 'm4a', 'aac', 'flac', 'ogg', 'mp4', 'mov', 'm4v', 'webm',
];

/** What the shell's open dialog is asked for each source. */
export function openOptions(source: ImportSource): Record<string, unknown> {
  switch (source) {
    case 'folder':
      return { title: 'Choose a folder to import', directory: true, multiple: false };
    case 'structured':
      return {
        title: 'Choose structured candidate data',
        directory: false,
        multiple: false,
        filters: [{ name: 'Structured data', extensions: ['csv', 'json'] }],
      };
    default:
      return { title: 'Choose a file to import', directory: false, multiple: false, filters: [{ name: 'Files', extensions: DOCUMENT_EXTENSIONS }] };
  }
}

export const MEDIA_FOLDER = { title: 'Choose the folder holding the media, so it can be read too', directory: true, multiple: false };

export const LIST_FILE = {
  title: 'Which file holds the candidate names?',
  directory: false,
  multiple: false,
  filters: [{ name: 'Lists', extensions: ['csv', 'txt', 'tsv', 'text', 'md', 'markdown'] }],
};
