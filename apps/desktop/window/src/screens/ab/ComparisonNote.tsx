// The owner's note on the pair on screen. Mounted afresh for each pair, so a
// note typed for one pair can never be saved onto the next.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { errorText } from '../../bridge';
import { apply, failure } from '../../state';
import { KEYBOARD_GUARD } from '../../platform';

const guard = { [KEYBOARD_GUARD]: '' };

export function ComparisonNote({ left, right }: { left: string; right: string }) {
  const [saved, setSaved] = useState('');
  const [text, setText] = useState('');
  const [ready, setReady] = useState(false);
  const [saving, setSaving] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    api.comparisonNote(left, right).then(
      (note) => {
        if (!live.current) return;
        setSaved(note ?? '');
        setText(note ?? '');
        setReady(true);
      },
      (error) => {
        if (!live.current) return;
        setReady(true);
        failure.value = errorText(error);
      },
    );
    return () => {
      live.current = false;
    };
  }, []);

  const hasNote = saved.trim() !== '';
  const dirty = text.trim() !== saved.trim();
  const save = async () => {
    if (!dirty || !ready || saving) return;
    const typed = text;
    setSaving(true);
    const recorded = await apply(() => api.setComparisonNote(left, right, typed));
    if (!live.current) return;
    if (recorded) setSaved(typed);
    setSaving(false);
  };

  return (
    <details class="ab-note" open={hasNote} {...guard}>
      <summary {...guard}>{hasNote ? 'Note on this pair' : 'Add a note about this pair'}</summary>
      <p class="muted">Optional context for this pair. It is never used to rank candidates.</p>
      <label class="ab-note-field">
        <span>Note on this comparison</span>
        <textarea rows={2} value={text} readOnly={!ready} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} {...guard} />
      </label>
      {dirty && (
        <button type="button" disabled={!ready || saving} onClick={() => void save()}>
          {hasNote && text.trim() === '' ? 'Clear note' : 'Save note'}
        </button>
      )}
    </details>
  );
}
