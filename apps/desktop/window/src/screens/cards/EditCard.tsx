// The card editor, shown in place of the card whose id is in `editing`; the
// judging screen shows it too. One save is one chain through one `apply`.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { humanKey } from '../../shared/format';
import { apply, candidates, editing, failure } from '../../state';
import type { Candidate, DecisionView } from '../../types';
import { attributeKeys } from '../../media';
import { Source } from '../sources/Source';
import { drafts, edited, openEditor, readFromFile, saveSteps, type EditorFields, type Step } from './saving';
import './cards.css';

async function run(candidate: string, steps: Step[]): Promise<DecisionView> {
  let last: DecisionView | null = null;
  for (const step of steps) {
    switch (step.command) {
      case 'update':
        last = await api.updateCandidate(candidate, step.title, step.subtitle, step.notes, step.content);
        break;
      case 'set':
        last = await api.setAttribute(candidate, step.key, step.text);
        break;
      case 'remove':
        last = await api.removeAttribute(candidate, step.key);
        break;
      case 'view':
        last = await api.view();
        break;
    }
  }
  return last!;
}

export function EditCard({ candidate }: { candidate: Candidate }) {
  const [opened] = useState<EditorFields>(() => openEditor(candidate));
  const [fields, setFields] = useState<EditorFields>(() => drafts.get(candidate.id) ?? opened);
  const [saving, setSaving] = useState(false);
  // Saved or cancelled, nothing is kept; left any other way, what was typed is.
  const done = useRef(false);
  const latest = useRef(fields);
  latest.current = fields;
  useEffect(() => {
    drafts.delete(candidate.id);
    return () => {
      if (!done.current && edited(latest.current, opened)) drafts.set(candidate.id, latest.current);
    };
  }, []);
  const close = () => {
    done.current = true;
    drafts.delete(candidate.id);
    editing.value = null;
  };
  const change = (patch: Partial<EditorFields>) => setFields((f) => ({ ...f, ...patch }));
  const setValue = (key: string, text: string) => setFields((f) => ({ ...f, values: new Map(f.values).set(key, text) }));
  const own = new Map(candidate.attributes);
  const keys = attributeKeys(candidates.value).filter((k) => !fields.removedKeys.has(k));

  const save = async () => {
    const steps = saveSteps(candidate, fields);
    if (typeof steps === 'string') {
      failure.value = steps;
      return;
    }
    setSaving(true);
    const saved = await apply(() => run(candidate.id, steps));
    setSaving(false);
    if (saved && failure.value === null) close();
  };

  return (
    <article class="card edit-card" data-candidate={candidate.id}>
      <label>
        Title
        <input type="text" autofocus value={fields.title} onInput={(e) => change({ title: (e.target as HTMLInputElement).value })} />
      </label>
      <label>
        Subtitle
        <input type="text" value={fields.subtitle} onInput={(e) => change({ subtitle: (e.target as HTMLInputElement).value })} />
      </label>
      <label>
        Notes
        <textarea value={fields.notes} onInput={(e) => change({ notes: (e.target as HTMLTextAreaElement).value })} />
        <span class="muted">Your thoughts about this candidate. Not part of the source.</span>
      </label>
      {keys.map((key) => {
        const fact = own.get(key);
        const fromFile = readFromFile(fact);
        const source = (fact as { source?: string; source_ref?: string | null } | undefined) ?? undefined;
        return (
          <div class="edit-field" key={key}>
            <label title={fromFile ? 'Read from the file' : undefined}>
              {humanKey(key)}
              <input
                type="text"
                data-key={key}
                readOnly={fromFile}
                value={fields.values.get(key) ?? ''}
                onInput={(e) => setValue(key, (e.target as HTMLInputElement).value)}
              />
              {source?.source === 'EXTRACTED' && source.source_ref && <span class="muted">{source.source_ref}</span>}
            </label>
            <Source fact={fact} />
            {source?.source === 'USER' && (
              <button
                type="button"
                class="link"
                onClick={() => setFields((f) => ({ ...f, removedKeys: new Set(f.removedKeys).add(key) }))}
              >
                Remove field
              </button>
            )}
          </div>
        );
      })}
      <div class="edit-field">
        <label>
          Add field
          <input type="text" placeholder="e.g. lead_time" value={fields.newKey} onInput={(e) => change({ newKey: (e.target as HTMLInputElement).value })} />
        </label>
        <label>
          Value
          <input type="text" placeholder="e.g. 6 weeks" value={fields.newValue} onInput={(e) => change({ newValue: (e.target as HTMLInputElement).value })} />
        </label>
      </div>
      <div class="card-actions">
        <button type="button" disabled={saving} onClick={() => void save()}>
          {saving ? 'Saving…' : 'Save'}
        </button>
        <button type="button" class="link" onClick={close}>
          Cancel
        </button>
      </div>
    </article>
  );
}
