// The notices of the packages the program is built from, read when first drawn.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { notices as noticesApi, type NoticePackage, type Notices as Document } from '../../api';
import { errorText } from '../../bridge';

const byName = (a: NoticePackage, b: NoticePackage) => a.name.localeCompare(b.name);
const lines = (copyright: NoticePackage['copyright']) =>
  Array.isArray(copyright) ? copyright : copyright ? [copyright] : [];

function Fold({ label, count, children }: { label: string; count?: number; children: ComponentChildren }) {
  const [open, setOpen] = useState(false);
  return (
    <div class="fold">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {label}
        {count !== undefined && count > 0 && <span class="count">{count}</span>}
      </button>
      {open && <div class="fold-body">{children}</div>}
    </div>
  );
}

function Entry({ entry, source }: { entry: NoticePackage; source: string }) {
  return (
    <li>
      <strong>{entry.name} {entry.version}</strong> <span class="muted">{entry.licence}</span>
      {lines(entry.copyright).map((line, i) => <div key={i} class="copyright">{line}</div>)}
      {entry.url && <div>{source}: {entry.url}</div>}
    </li>
  );
}

function Packages({ list }: { list: NoticePackage[] }) {
  const groups = new Map<string, NoticePackage[]>();
  for (const entry of list) {
    const licence = entry.licence || 'no licence declared';
    groups.set(licence, [...(groups.get(licence) ?? []), entry]);
  }
  return (
    <>
      {[...groups.keys()].sort().map((licence) => (
        <section key={licence}>
          <h4>{licence}</h4>
          <ul>
            {[...groups.get(licence)!].sort(byName).map((entry) => (
              <li key={entry.name}>
                {entry.name} {entry.version}
                {entry.gate && ` only with ${entry.gate}`}
                {lines(entry.copyright).map((line, i) => <div key={i} class="copyright">{line}</div>)}
              </li>
            ))}
          </ul>
        </section>
      ))}
    </>
  );
}

export function Notices() {
  const [document, setDocument] = useState<Document | null>(null);
  const [trouble, setTrouble] = useState<string | null>(null);
  useEffect(() => {
    noticesApi.read().then(setDocument, (error) => setTrouble(errorText(error)));
  }, []);
  if (trouble !== null) return <p class="error">The list of third-party software could not be read: {trouble}</p>;
  if (!document) return <p class="muted">Reading the list of third-party software.</p>;
  const concerns = (document.concerns ?? []).filter((c) => c.verdict === 'weak-copyleft');
  const models = (document.models ?? []).filter((m) => m.how !== 'planned');
  const core = document.core ?? [];
  const page = document.page ?? [];
  const texts = document.texts ?? {};
  const unbundled = document.unbundled ?? [];
  return (
    <div class="notices">
      {concerns.length > 0 && (
        <Fold label="Components with additional licence requirements" count={concerns.length}>
          <p>These keep their own licence and ship unchanged. Where a licence asks for the source to stay available, its link is given.</p>
          <ul>{[...concerns].sort(byName).map((e) => <Entry key={e.name} entry={e} source="Source available" />)}</ul>
        </Fold>
      )}
      {models.length > 0 && (
        <Fold label="Bundled models" count={models.length}>
          <p>Installed with the application, so a scan reads them with the network off. Nothing in a dependency list mentions them, which is why they are named here. Each ships unchanged under its own licence.</p>
          <ul>
            {models.map((m) => (
              <li key={m.name}>
                <strong>{m.name}</strong> <span class="muted">{m.licence}</span>
                {lines(m.copyright).map((line, i) => <div key={i} class="copyright">{line}</div>)}
                {m.url && <div>Source: {m.url}</div>}
                <div>Bundled model weights</div>
              </li>
            ))}
          </ul>
        </Fold>
      )}
      <Fold label="Libraries compiled into the program" count={core.length}>
        <p>These are linked into the application. Where a package offers a choice of licences, the choice is shown as written rather than resolved to one.</p>
        <Packages list={core} />
      </Fold>
      <Fold label="Packages built into the interface" count={page.length}>
        <p>These are built into the window's interface. Build tooling is not listed, because it is not shipped.</p>
        <Packages list={page} />
      </Fold>
      <Fold label="Licence texts" count={Object.keys(texts).length}>
        <p>One copy of each. The copyright lines differ from package to package and are listed against each above; the terms do not.</p>
        {Object.keys(texts).sort().map((id) => (
          <Fold key={id} label={id}>
            <pre>{texts[id]}</pre>
          </Fold>
        ))}
        {unbundled.length > 0 && (
          <p>
            Named but not reproduced: {unbundled.join(', ')}. Each appears only as the unchosen half of a choice, alongside a
            licence whose text is above.
          </p>
        )}
      </Fold>
    </div>
  );
}
