// The Setup screen: what is true of the open decision, changed only through
// the client core.
import { api } from '../../api';
import { decision } from '../../decision';
import { BlurField, Section } from '../../shared/Section';
import { humanKey } from '../../shared/format';
import * as state from '../../state';
import { RULES, factKeys, fileCounts, pairingReach, toggledCardKeys, toggledPairing, withItems } from './setup';

export function Settings() {
  const view = state.view.value;
  if (!view) return null;
  const id = decision.value;
  const row = state.decisions.value.find((r) => r.id === id);
  const candidates = view.candidates;
  const keys = factKeys(candidates);
  const counts = fileCounts(candidates);
  const archived = row?.archived ?? false;
  return (
    <div class="settings">
      <Section title="Name">
        <BlurField key={id} label="Name" initial={row?.name ?? view.name} onSend={(text) => void state.renameDecision(id, text)} />
      </Section>
      <Section
        title="Item pairing"
        help={[
          'How files are paired',
          <>
            <p><strong>How files are paired.</strong></p>
            <p>When each candidate contains several files, A/B can line up corresponding items automatically. Enabled rules are tried from top to bottom, and the count beside each shows how often that rule applies here.</p>
            <p>Matching filenames: Match files with the same filename across candidates.</p>
            <p>One of each kind: Match video with video, audio with audio, and image with image.</p>
            <p>Same position: Match first with first, second with second, and so on.</p>
          </>,
        ]}
      >
        {withItems(candidates).length < 2 ? (
          <p>Nothing to pair. This applies when candidates hold several files each, where an item of one can answer an item of another.</p>
        ) : (
          RULES.map(([rule, label]) => (
            <label key={rule} class="check">
              <input
                type="checkbox"
                checked={view.pairing.includes(rule)}
                onChange={() => void state.apply(() => api.setPairing(toggledPairing(view.pairing, rule)))}
              />
              {label} <span class="muted reach">{pairingReach(rule, candidates)}</span>
            </label>
          ))
        )}
      </Section>
      {keys.length > 0 && (
        <Section title="Facts on cards">
          {keys.map((key) => (
            <label key={key} class="check">
              <input
                type="checkbox"
                checked={view.card_keys.length === 0 || view.card_keys.includes(key)}
                onChange={() => void state.apply(() => api.setCardKeys(toggledCardKeys(view.card_keys, keys, key)))}
              />
              {humanKey(key)}
            </label>
          ))}
          {view.card_keys.length > 0 && (
            <button type="button" class="link" onClick={() => void state.apply(() => api.setCardKeys([]))}>
              Show every fact
            </button>
          )}
        </Section>
      )}
      <Section title="What is here">
        <dl class="facts">
          <dt>Candidates</dt>
          <dd>{counts.candidates}</dd>
          <dt>Files</dt>
          <dd>{counts.files}</dd>
          {counts.files > 0 &&
            Object.entries(counts.kinds).map(([kind, n]) => [<dt key={`t${kind}`}>{kind}</dt>, <dd key={`d${kind}`}>{n}</dd>])}
          {counts.missing > 0 && [
            <dt key="mt" class="warning">Missing</dt>,
            <dd key="md" class="warning">{counts.missing} moved or deleted since import</dd>,
          ]}
        </dl>
      </Section>
      <Section title="Archive">
        <p>
          {archived
            ? 'This comparison is archived. It still opens and still works; it stays out of the sidebar until you bring it back.'
            : 'Removes this comparison from the sidebar without deleting it. Everything inside remains intact.'}
        </p>
        <button type="button" onClick={() => void state.archiveDecision(id, !archived)}>
          {archived ? 'Restore this comparison' : 'Archive this comparison'}
        </button>
      </Section>
    </div>
  );
}
