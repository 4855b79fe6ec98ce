// Where a path dropped on the window goes in the import dialog: a folder, or
// a file by the core's table of file kinds.
import { api } from '../../api';
import type { FileKind } from '../../types';

type Flow = { path: string; source?: string; intent?: string };

/** What the import dialog is told about a dropped path, `kinds` being the core's table. */
export function dropFlow(path: string, isFolder: boolean | null, kinds: readonly FileKind[]): Flow {
  if (isFolder === null) return { path };
  if (isFolder) return { path, source: 'folder', intent: 'candidates' };
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  const dropped = kinds.find((kind) => kind.extension === extension)?.dropped;
  if (dropped === 'structured') return { path, source: 'structured', intent: 'candidates' };
  if (dropped === 'document') return { path, source: 'document', intent: 'document' };
  return { path, source: 'folder', intent: 'candidates' };
}

// The table is asked for at the first drop and kept; a failed ask is made
// again at the next drop.
let kinds: Promise<FileKind[]> | null = null;
const fileKinds = (): Promise<FileKind[]> =>
  (kinds ??= api.fileKinds().catch((error: unknown) => {
    kinds = null;
    throw error;
  }));

/**
 * The flow of a dropped path, from the core: whether it is a folder, and the
 * table of file kinds. When either cannot be had the path goes alone, and the
 * person chooses what it is.
 */
export const routeDrop = (path: string): Promise<Flow> =>
  Promise.all([api.sourceIsFolder(path), fileKinds()]).then(
    ([isFolder, known]) => dropFlow(path, isFolder, known),
    () => dropFlow(path, null, []),
  );
