// Where a path dropped on the window goes in the import dialog.

const STRUCTURED = new Set(['csv', 'json']);
const DOCUMENTS = new Set(['md', 'markdown', 'txt', 'text', 'pdf', 'docx', 'doc', 'rtf', 'html', 'htm', 'pages']);

/** What the import dialog is told about a dropped path. */
export function dropFlow(path: string, isFolder: boolean | null): { path: string; source?: string; intent?: string } {
  if (isFolder === null) return { path };
  if (isFolder) return { path, source: 'folder', intent: 'candidates' };
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (STRUCTURED.has(extension)) return { path, source: 'structured', intent: 'candidates' };
  if (DOCUMENTS.has(extension)) return { path, source: 'document', intent: 'document' };
  return { path, source: 'folder', intent: 'candidates' };
}
