// The first-run screen that asks for the installation's name.
import { useState } from 'preact/hooks';
import * as state from '../../state';

export function Naming() {
  const [draft, setDraft] = useState('');
  const [saving, setSaving] = useState(false);
  const ready = draft.trim() !== '' && !saving;
  const go = async () => {
    if (!ready) return;
    setSaving(true);
    await state.nameInstance(draft.trim());
    setSaving(false);
  };
  return (
    <div class="naming" data-drag-region>
      <h1>What should we call you?</h1>
      <p class="muted">Your name appears next to the comparisons you make.</p>
      <input
        type="text"
        placeholder="Your name"
        maxLength={60}
        autofocus
        value={draft}
        onInput={(event) => setDraft((event.target as HTMLInputElement).value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') void go();
        }}
      />
      <button type="button" disabled={!ready} onClick={() => void go()}>
        {saving ? 'Saving…' : 'Continue'}
      </button>
      {state.failure.value && <p class="error" role="alert">{state.failure.value}</p>}
    </div>
  );
}
