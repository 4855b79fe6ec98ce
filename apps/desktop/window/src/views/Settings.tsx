// The Setup screen (what is true of the open decision) and the application's
// settings page. Both change things only through the client core.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, updates } from '../api';
import { useDialog } from '../components/dialog';
import { decision } from '../decision';
import { humanKey } from '../pieces/format';
import { Help } from '../pieces/help';
import * as state from '../state';
import { Markdown } from './Markdown';
import { Notices } from './Notices';
import { RULES, factKeys, fileCounts, pairingReach, toggledCardKeys, toggledPairing, withItems } from './setup';

function Section(props: { title: string; help?: [string, ComponentChildren]; note?: ComponentChildren; children: ComponentChildren }) {
  return (
    <section class="setting">
      <h2>
        {props.title}
        {props.help && <Help label={props.help[0]}>{props.help[1]}</Help>}
      </h2>
      <div class="setting-controls">{props.children}</div>
      {props.note && <p class="setting-note">{props.note}</p>}
    </section>
  );
}

/** A text field that sends its trimmed text when it loses focus; Enter leaves it. */
function BlurField(props: { initial: string; placeholder?: string; maxLength?: number; label: string; onSend(text: string): void }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (field.current) field.current.value = props.initial;
  }, []);
  return (
    <input
      ref={field}
      type="text"
      aria-label={props.label}
      placeholder={props.placeholder}
      maxLength={props.maxLength}
      onKeyDown={(event) => event.key === 'Enter' && (event.target as HTMLInputElement).blur()}
      onBlur={(event) => {
        const text = (event.target as HTMLInputElement).value.trim();
        if (text) props.onSend(text);
      }}
    />
  );
}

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

function LicenceDialog({ text, onClose }: { text: string | null; onClose(): void }) {
  const frame = useRef<HTMLDivElement>(null);
  useDialog(frame, 'licence', onClose);
  return createPortal(
    <div class="backdrop" ref={frame} onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div class="dialog wide" role="dialog" aria-modal="true" aria-labelledby="licence-heading">
        <h2 id="licence-heading">Licence agreement</h2>
        <div class="dialog-scroll">{text === null ? <p>Reading the licence agreement.</p> : <Markdown source={text} />}</div>
        <div class="dialog-actions">
          <button type="button" onClick={onClose}>Close</button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

function UpdateCheck() {
  const [busy, setBusy] = useState(false);
  const [checking, setChecking] = useState(false);
  useEffect(() => void state.loadUpdates(), []);
  const view = state.update.value;
  const on = view ? view.checking : true;
  return (
    <Section
      title="Update check"
      note="The check asks the Kestrabel web site for one small file naming the newest version. It sends no files and no comparison data. Updates are never installed for you: they are downloaded by hand from the web site."
    >
      <label class="check">
        <input
          type="checkbox"
          checked={on}
          disabled={busy}
          onChange={(event) => {
            const next = (event.target as HTMLInputElement).checked;
            setBusy(true);
            updates.setChecking(next).then(
              (answer) => (state.update.value = answer),
              () => {},
            ).finally(() => setBusy(false));
          }}
        />
        Tell me when there is a newer Kestrabel
      </label>
      <dl class="facts">
        <dt>This version</dt>
        <dd>{view ? view.running : 'unknown'}</dd>
      </dl>
      {view?.available && (
        <div>
          <p>Kestrabel {view.available} is available. Nothing here has changed and nothing has been downloaded.</p>
          {view.notes && <blockquote class="quoted">From the update file: {view.notes}</blockquote>}
          {view.can_open && (
            <button type="button" onClick={() => void updates.openDownloadPage().catch(() => {})}>Open the download page</button>
          )}
        </div>
      )}
      {view && view.checking && !view.available && !view.trouble && <p>This is the newest version.</p>}
      {view?.trouble && (
        <p>
          Couldn't check for updates.{' '}
          <button
            type="button"
            class="link"
            disabled={checking}
            onClick={() => {
              setChecking(true);
              updates.recheck().then((answer) => (state.update.value = answer), () => {}).finally(() => setChecking(false));
            }}
          >
            {checking ? 'Checking' : 'Check now'}
          </button>
        </p>
      )}
      {view && !view.checking && <p>Nothing is being sent. Kestrabel will not tell you about a new version while this is off.</p>}
    </Section>
  );
}

function About() {
  const [version, setVersion] = useState<string | null>(null);
  const [licence, setLicence] = useState<string | null>(null);
  const [showLicence, setShowLicence] = useState(false);
  const [showNotices, setShowNotices] = useState(false);
  useEffect(() => {
    api.appVersion().then(setVersion, () => {});
  }, []);
  const openLicence = () => {
    setShowLicence(true);
    if (licence === null) api.licenceAgreement().then(setLicence, () => {});
  };
  return (
    <Section title="About">
      <p class="about-name">Kestrabel{version ? ` ${version}` : ''}</p>
      <p class="muted">© The Kestrabel developers. All rights reserved.</p>
      <p class="about-links">
        <button type="button" class="link" onClick={openLicence}>Licence</button>
        <button type="button" class="link" onClick={() => void api.openPrivacyPage().catch(() => {})}>Privacy</button>
        <button type="button" class="link" aria-expanded={showNotices} onClick={() => setShowNotices(!showNotices)}>
          {showNotices ? 'Hide notices' : 'Open-source notices'}
        </button>
      </p>
      {showNotices && (
        <div>
          <p>Generated from this build, so these notices match what shipped. Anything with additional licence requirements is listed first.</p>
          <Notices />
        </div>
      )}
      {showLicence && <LicenceDialog text={licence} onClose={() => setShowLicence(false)} />}
    </Section>
  );
}

export function Preferences() {
  const name = state.instance.value?.name ?? '';
  return (
    <div class="settings">
      <Section title="Your name" note="Used for comparisons you make from now on. Existing comparisons keep the name they were made under.">
        <BlurField label="Your name" placeholder="Your name" maxLength={60} initial={name} onSend={(text) => void state.nameInstance(text)} />
      </Section>
      <Section title="New comparisons" note="Hide candidate identities when a comparison begins. Applies to future comparisons only.">
        <label class="check">
          <input
            type="checkbox"
            checked={state.blindByDefault.value}
            onChange={(event) => state.setBlindByDefault((event.target as HTMLInputElement).checked)}
          />
          Start blind
        </label>
      </Section>
      <UpdateCheck />
      <About />
    </div>
  );
}
