// The application's settings page: your name, new comparisons, the update
// check and what this build is.
import { createPortal } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, updates } from '../../api';
import { useDialog } from '../../shared/dialog';
import { BlurField, Section } from '../../shared/Section';
import * as state from '../../state';
import { Markdown } from './Markdown';
import { Notices } from './Notices';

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
