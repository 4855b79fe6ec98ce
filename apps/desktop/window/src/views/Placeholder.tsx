// Screens and panels that later parts of the page supply. Each stands in
// clearly marked until its own screen lands.
import { importFlow } from '../overlays';
import { useRef } from 'preact/hooks';
import { useDialog } from '../components/dialog';

export function Placeholder({ name, title }: { name: string; title: string }) {
  return (
    <section class="placeholder" data-placeholder={name}>
      <h2>{title}</h2>
      <p class="muted">Not built yet: this screen arrives with its own part of the page.</p>
    </section>
  );
}

export { Cards } from '../screens/cards/Cards';
export { Ab } from '../screens/ab/Ab';
export { Rank } from '../screens/rank/Rank';
export const Connect = () => <Placeholder name="connect" title="Connect" />;
export { History } from '../screens/history/History';

export { Goal } from '../screens/ab/Goal';

/** The import dialog stands in as a small dialog naming what was dropped. */
export function ImportFlow() {
  const frame = useRef<HTMLDivElement>(null);
  const flow = importFlow.value;
  const close = () => (importFlow.value = null);
  useDialog(frame, flow?.path ?? null, close);
  if (!flow) return null;
  return (
    <div class="backdrop" ref={frame}>
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="import-heading" data-placeholder="import">
        <h2 id="import-heading">Import</h2>
        <p class="path">{flow.path}</p>
        <p class="muted">
          {flow.source ? `Read as ${flow.source} (${flow.intent}).` : 'What this is could not be told.'} Importing arrives with
          its own part of the page.
        </p>
        <div class="dialog-actions">
          <button type="button" autofocus onClick={close}>Close</button>
        </div>
      </div>
    </div>
  );
}
