// The one path every export of the page takes: progress heard before the
// command starts, the file rendered into the waiting area, then a save dialog
// (and for originals a confirmation) before it is committed or discarded.
import { signal } from '@preact/signals';
import { bridge, errorText, listen, type Unlisten } from '../../bridge';
import { api } from '../../api';
import { failure, notice } from '../../state';

export interface ExportProgress {
  stage: string;
  done: number;
  total: number;
}

interface RenderedExport {
  temp: string;
  suggested: string;
  count: number;
  expected: number;
}

export const exportBusy = signal(false);
export const exportWorking = signal<ExportProgress | null>(null);

/** The Documents folder, or null when the shell cannot name one. */
export async function documentsFolder(): Promise<string | null> {
  try {
    const folder = await bridge().path?.documents();
    return typeof folder === 'string' && folder ? folder : null;
  } catch {
    return null;
  }
}

/** The save dialog's starting place for a suggested name. */
export async function startingPlace(suggested: string): Promise<string> {
  const folder = await documentsFolder();
  return folder ? `${folder}/${suggested}` : suggested;
}

/** A save dialog with one filter; the chosen path or null. */
export async function saveTo(defaultPath: string | null, name: string, extension: string): Promise<string | null> {
  const options: Record<string, unknown> = { filters: [{ name, extensions: [extension] }] };
  if (defaultPath !== null) options.defaultPath = defaultPath;
  const chosen = await bridge().dialog.save(options);
  return typeof chosen === 'string' && chosen ? chosen : null;
}

async function exportRun(steps: () => Promise<string | null>): Promise<void> {
  exportBusy.value = true;
  let unlisten: Unlisten | null = null;
  try {
    unlisten = await listen('export_progress', (event) => {
      const progress = event.payload as ExportProgress;
      exportWorking.value = progress.stage === 'done' ? null : progress;
    });
  } catch {
    // Without the listener the run goes on, only without a progress line.
  }
  try {
    const message = await steps();
    if (message) notice.value = message;
  } catch (error) {
    failure.value = errorText(error);
  } finally {
    unlisten?.();
    exportBusy.value = false;
    exportWorking.value = null;
  }
}

const FILTERS = { markdown: ['Markdown', 'md'], csv: ['CSV', 'csv'], pdf: ['PDF', 'pdf'] } as const;

const discard = (temp: string) => void api.discardExport(temp).catch(() => {});

export const exportDocument = (format: 'markdown' | 'csv' | 'pdf') =>
  exportRun(async () => {
    const rendered = (await api.renderDocument(format)) as RenderedExport;
    exportWorking.value = null;
    const [name, extension] = FILTERS[format];
    const path = await saveTo(await startingPlace(rendered.suggested), name, extension);
    if (path === null) {
      discard(rendered.temp);
      return null;
    }
    const outcome = (await api.commitExport(rendered.temp, path)) as { path: string };
    return `Exported to ${outcome.path}`;
  });

export const exportOriginals = () =>
  exportRun(async () => {
    const rendered = (await api.renderOriginals(null)) as RenderedExport;
    exportWorking.value = null;
    const { count, expected } = rendered;
    const omitted = expected - count;
    if (omitted > 0) {
      const yes = await bridge().dialog.confirm(
        `${count} of ${expected} original files are available on this computer. ${omitted} unavailable file${omitted === 1 ? '' : 's'} will be omitted. Files held only by connected participants are not fetched.`,
        { title: 'Export available originals?', kind: 'warning' },
      );
      if (yes !== true) {
        discard(rendered.temp);
        return null;
      }
    }
    const path = await saveTo(await startingPlace(rendered.suggested), 'Zip archive', 'zip');
    if (path === null) {
      discard(rendered.temp);
      return null;
    }
    const outcome = (await api.commitExport(rendered.temp, path)) as { path: string };
    if (omitted > 0) return `Packed ${count} of ${expected} available original files into ${outcome.path}; ${omitted} omitted`;
    return `Packed all ${count} original file${count === 1 ? '' : 's'} into ${outcome.path}`;
  });

/** The progress line's words for one event. */
export function progressText({ stage, done, total }: ExportProgress): string {
  switch (stage) {
    case 'reading':
      return 'Reading the comparison';
    case 'media':
      return `Preparing media ${done} of ${total}`;
    case 'composing':
      return 'Composing the report';
    case 'packing':
      return `Packing file ${done} of ${total}`;
    default:
      return total > 0 ? `Printing page ${done} of ${total}` : 'Printing';
  }
}
