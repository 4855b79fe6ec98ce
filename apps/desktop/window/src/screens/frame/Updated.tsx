// The newer-version line: never a dialog, never takes focus.
import { useState } from 'preact/hooks';
import { updates } from '../../api';
import { errorText } from '../../bridge';
import { update } from '../../state';
import { KEYS, readKey, writeKey } from '../../storage';

export function Updated() {
  const [dismissed, setDismissed] = useState(() => readKey(KEYS.updateDismissed));
  const [trouble, setTrouble] = useState<string | null>(null);
  const view = update.value;
  if (!view?.available || view.available === dismissed) return null;
  const version = view.available;
  return (
    <div class="line updated">
      <span>Kestrabel {version} is available. Nothing has been downloaded and nothing here has changed.</span>
      {view.notes && (
        <blockquote class="quoted">
          From the update file: <span>{view.notes}</span>
        </blockquote>
      )}
      {view.can_open && (
        <button
          type="button"
          class="link"
          onClick={() => {
            setTrouble(null);
            updates.openDownloadPage().catch((error) => setTrouble(errorText(error)));
          }}
        >
          Open the download page
        </button>
      )}
      {trouble && <span class="error">{trouble}</span>}
      <button
        type="button"
        onClick={() => {
          writeKey(KEYS.updateDismissed, version);
          setDismissed(version);
        }}
      >
        Dismiss
      </button>
    </div>
  );
}
