// The "Add candidates" dialog: which kind of source, which path, what it is
// meant to be; then exactly one of three imports. It starts afresh on every
// opening, and drops any answer for a path or source no longer chosen.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type UnreadPictures } from '../../api';
import { bridge, errorText } from '../../bridge';
import { useDialog } from '../../shared/dialog';
import { decision } from '../../decision';
import { importFlow } from '../../overlays';
import { apply, failure, landView, noteUnreadPictures, readHistory, runImport, unread, view, viewTicket } from '../../state';
import type { Pairing } from '../../types';
import { namesIn, readDocument } from '../proposing/proposing';
import {
  LIST_FILE,
  MEDIA_FOLDER,
  canStart,
  lastComponent,
  listSummary,
  openOptions,
  planFor,
  presetLayout,
  recordsNote,
  subfolderNote,
  togglePairing,
  withListFile,
  type ImportIntent,
  type ImportSource,
  type Layout,
  type StructuredPreview,
  type Survey,
} from './flow';
import './importing.css';

type Flow = { path?: string; source?: ImportSource; intent?: ImportIntent };

const SOURCES: [ImportSource, string, string][] = [
  ['document', 'Single document', 'Read candidates from document subheadings.'],
  ['folder', 'Folder', 'Choose one folder as the source.'],
  ['structured', 'CSV or JSON', 'Choose the field that names each candidate.'],
];

const CHOOSE: Record<ImportSource, string> = { folder: 'Choose folder', structured: 'Choose file', document: 'Choose document' };

const PAIRINGS: [Pairing, string, string, keyof Survey, string | null][] = [
  ['by_name', 'Matching filenames', 'match files named alike', 'pair_by_name', 'no matching filenames found'],
  ['by_kind', 'One of each kind', 'match image with image, audio with audio, and video with video', 'pair_by_kind', 'the folders do not contain one of each kind'],
  ['by_index', 'Same position', 'match first with first, second with second', 'pairable', null],
];

const checked = (event: Event) => (event.target as HTMLInputElement).checked;

/** set_pairing for the decision an import went to, its view landing through a ticket of that decision. */
async function pairFor(target: string, rules: Pairing[]): Promise<void> {
  const ticket = viewTicket(target);
  try {
    if (landView(ticket, await api.setPairing(rules, target))) {
      failure.value = null;
      await readHistory(target);
    }
  } catch (error) {
    if (target === decision.value) failure.value = errorText(error);
  }
}

function ImportDialog({ flow }: { flow: Flow }) {
  const frame = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const alive = useRef(true);
  const [useList, setUseList] = useState(false);
  const [relatedFiles, setRelatedFiles] = useState(false);
  const [ocrImages, setOcrImages] = useState(false);
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(false);
  const [preview, setPreview] = useState<Survey | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [layout, setLayout] = useState<Layout | null>(null);
  const [pairing, setPairing] = useState<Pairing[]>([]);
  const [pairingTouched, setPairingTouched] = useState(false);
  const [structured, setStructured] = useState<StructuredPreview | null>(null);
  const [nameField, setNameField] = useState('');
  const [structuredInspecting, setStructuredInspecting] = useState(false);
  const close = () => (importFlow.value = null);
  useDialog(frame, true, close);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const { path, source, intent } = flow;
  const surveyed = source === 'folder' && intent === 'candidates' && path ? path : null;
  useEffect(() => {
    setPreview(null);
    setLayout(null);
    setInspecting(surveyed !== null);
    if (surveyed === null) return;
    let current = true;
    api.inspectFolder(surveyed).then(
      (answer) => {
        if (!current) return;
        const survey = answer as Survey;
        failure.value = null;
        setPreview(survey);
        setLayout(presetLayout(survey));
        if (survey.images === 0) setOcrImages(false);
        setPairing([...((view.value?.pairing as Pairing[] | undefined) ?? [])]);
        setPairingTouched(false);
        setInspecting(false);
      },
      (error) => {
        if (!current) return;
        failure.value = errorText(error);
        setInspecting(false);
      },
    );
    return () => {
      current = false;
    };
  }, [surveyed]);

  const fieldsOf = source === 'structured' && path ? path : null;
  useEffect(() => {
    setStructured(null);
    setNameField('');
    setStructuredInspecting(fieldsOf !== null);
    if (fieldsOf === null) return;
    let current = true;
    api.inspectStructuredFile(fieldsOf).then(
      (answer) => {
        if (!current) return;
        failure.value = null;
        setStructured(answer as StructuredPreview);
        setStructuredInspecting(false);
      },
      (error) => {
        if (!current) return;
        failure.value = errorText(error);
        setStructuredInspecting(false);
      },
    );
    return () => {
      current = false;
    };
  }, [fieldsOf]);

  useEffect(() => {
    if (useList) box.current?.focus();
  }, [useList]);

  const chooseSource = (next: ImportSource) => {
    const keep = !source || source === next;
    const nextIntent: ImportIntent | undefined = next === 'document' ? 'document' : next === 'structured' ? 'candidates' : undefined;
    importFlow.value = { path: keep ? path : undefined, source: next, intent: nextIntent };
  };

  const stillChosen = (asked: ImportSource) => alive.current && importFlow.value?.source === asked;

  const choosePath = async () => {
    if (!source) return;
    const asked = source;
    try {
      const chosen = await bridge().dialog.open(openOptions(asked));
      if (typeof chosen !== 'string' || chosen === '' || !stillChosen(asked)) return;
      if (asked !== 'folder' && !(await api.folderOfFileIsReadable(chosen))) {
        const folder = await bridge().dialog.open(MEDIA_FOLDER);
        if (typeof folder === 'string' && folder !== '') await api.rememberFolder(folder);
      }
      if (!stillChosen(asked)) return;
      importFlow.value = { ...importFlow.value, path: chosen };
    } catch (error) {
      if (alive.current) failure.value = errorText(error);
    }
  };

  const openListFile = async () => {
    try {
      const chosen = await bridge().dialog.open(LIST_FILE);
      if (typeof chosen !== 'string' || chosen === '' || !alive.current) return;
      setLoading(true);
      const names = await api.readListFile(chosen);
      if (!alive.current) return;
      failure.value = null;
      setText((before) => withListFile(before, names));
    } catch (error) {
      if (alive.current) failure.value = errorText(error);
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  const names = useList ? namesIn(text) : [];
  const ready = canStart({ path, source, intent, preview, layout, structured, nameField, useList, names });

  const start = async () => {
    if (!ready || !path) return;
    close();
    if (intent === 'document') {
      await readDocument(path, useList ? names : [], relatedFiles, ocrImages);
    } else if (source === 'structured') {
      unread.value = [];
      let pictures: UnreadPictures | null = null;
      const landed = await apply(async () => {
        const answer = await api.importStructuredFile(path, nameField, relatedFiles, ocrImages);
        pictures = answer.recognition;
        return answer.view;
      });
      if (landed) noteUnreadPictures(path, true, pictures);
    } else if (layout) {
      const went = await runImport(path, planFor(layout), ocrImages);
      if (went !== null && pairingTouched) await pairFor(went, pairing);
    }
  };

  const toggle = (rule: Pairing, on: boolean) => {
    setPairing(togglePairing(pairing, rule, on));
    setPairingTouched(true);
  };

  return (
    <div class="backdrop" ref={frame} onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <div class="dialog import-flow" role="dialog" aria-modal="true" aria-labelledby="import-heading">
        <h2 id="import-heading">Add candidates</h2>
        <p class="muted">Choose a document, folder, CSV or JSON file.</p>
        <div class="import-sources">
          {SOURCES.map(([name, label, detail]) => (
            <button key={name} type="button" aria-pressed={source === name} onClick={() => chooseSource(name)}>
              {label}
              <small>{detail}</small>
            </button>
          ))}
        </div>
        <div class="import-source-row">
          {path ? <strong class="import-path">{lastComponent(path)}</strong> : <span class="muted">No source chosen</span>}
          <button type="button" class="link" disabled={!source} onClick={() => void choosePath()}>
            {source ? CHOOSE[source] : 'Choose file'}
          </button>
        </div>

        {source === 'structured' && path && (
          structuredInspecting ? (
            <p class="muted">Reading the fields…</p>
          ) : (
            structured && (
              <div class="import-structured">
                <label>
                  Which field names each candidate?{' '}
                  <select value={nameField} onChange={(e) => setNameField((e.target as HTMLSelectElement).value)}>
                    <option value="">Choose a field</option>
                    {structured.fields.map((field) => (
                      <option key={field} value={field}>{field}</option>
                    ))}
                  </select>
                </label>
                <p class="note">{recordsNote(structured.records)}</p>
                <label class="check">
                  <input type="checkbox" checked={relatedFiles} onChange={(e) => setRelatedFiles(checked(e))} />
                  Import related files
                </label>
                {relatedFiles && (
                  <p class="note">Candidate names are matched against whole words in nearby file and folder names. Ambiguous files are left out.</p>
                )}
              </div>
            )
          )
        )}

        {source === 'document' && <p class="note">The first heading names the document. Each direct subheading becomes a candidate.</p>}

        {source === 'folder' && (
          <fieldset>
            <legend>How should Kestrabel read it?</legend>
            <label class="import-choice">
              <input
                type="radio"
                name="import-intent"
                checked={intent === 'candidates'}
                onChange={() => (importFlow.value = { ...importFlow.value, intent: 'candidates' })}
              />
              <span>
                Use its contents as candidates
                <small>Each file or subfolder becomes a candidate.</small>
              </span>
            </label>
            <label class="import-choice">
              <input
                type="radio"
                name="import-intent"
                checked={intent === 'document'}
                onChange={() => (importFlow.value = { ...importFlow.value, intent: 'document' })}
              />
              <span>
                Find candidates in its documents
                <small>Read prose, CSV and JSON files together.</small>
              </span>
            </label>
          </fieldset>
        )}

        {source === 'folder' && intent === 'candidates' && path && (
          inspecting ? (
            <p class="muted">Reading the folder…</p>
          ) : (
            preview && (
              <fieldset>
                <legend>What is one candidate?</legend>
                {(
                  [
                    ['folders', 'Each subfolder', subfolderNote(preview), preview.folders === 0],
                    ['flat', 'Each file', 'Folders do not group the files.', false],
                    ['stems', 'Matching filenames', 'Files named alike become one candidate, whatever their format.', false],
                  ] as [Layout, string, string, boolean][]
                ).map(([name, label, detail, off]) => (
                  <label key={name} class="import-choice">
                    <input type="radio" name="import-layout" checked={layout === name} disabled={off} onChange={() => setLayout(name)} />
                    <span>
                      {label}
                      <small>{detail}</small>
                    </span>
                  </label>
                ))}
              </fieldset>
            )
          )
        )}

        {layout === 'folders' && preview?.pairable && source === 'folder' && intent === 'candidates' && (
          <fieldset class="import-pairing">
            <legend>Pair matching items</legend>
            <p class="note">Optional. Enabled rules run top to bottom.</p>
            {PAIRINGS.map(([rule, label, detail, allowed, refusal]) => {
              const off = refusal !== null && !preview[allowed];
              return (
                <label key={rule} class="import-choice">
                  <input type="checkbox" checked={pairing.includes(rule)} disabled={off} onChange={(e) => toggle(rule, checked(e))} />
                  <span>
                    {label}
                    <small>{off ? refusal : detail}</small>
                  </span>
                </label>
              );
            })}
          </fieldset>
        )}

        {intent === 'document' && (
          <div class="import-list">
            <label class="check">
              <input type="checkbox" checked={useList} onChange={(e) => setUseList(checked(e))} />
              Use a candidate list
            </label>
            {useList && (
              <>
                <p class="note">Paste candidate names to check them against the document's subheadings.</p>
                <textarea
                  ref={box}
                  rows={6}
                  autofocus
                  aria-label="Candidate names"
                  placeholder={'Harbour View\nOld Mill\nRiverside'}
                  value={text}
                  onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
                />
                <div class="import-source-row">
                  <button type="button" class="link" disabled={loading} onClick={() => void openListFile()}>
                    {loading ? 'Reading the file…' : 'Open a .csv or .txt'}
                  </button>
                  <span class="muted import-summary">{listSummary(names)}</span>
                </div>
              </>
            )}
            <label class="check">
              <input type="checkbox" checked={relatedFiles} onChange={(e) => setRelatedFiles(checked(e))} />
              Import related files
            </label>
            {relatedFiles && (
              <p class="note">
                Full candidate names match first. Otherwise, the longest unique whole-word match in a file or folder name is used. Ambiguous files
                are left out.
              </p>
            )}
          </div>
        )}

        <label class="check">
          <input type="checkbox" checked={ocrImages} onChange={(e) => setOcrImages(checked(e))} />
          Read text in images with OCR
        </label>
        {ocrImages && <p class="note">Recognised text becomes source text. Images without readable text are left unchanged.</p>}

        <div class="dialog-actions">
          <button type="button" onClick={close}>Cancel</button>
          <button type="button" class="primary" disabled={!ready} onClick={() => void start()}>
            Add candidates
          </button>
        </div>
      </div>
    </div>
  );
}

/** The import dialog while `importFlow` is set; each opening starts with nothing remembered. */
export function ImportFlow() {
  const flow = importFlow.value as Flow | null;
  const openings = useRef(0);
  const wasOpen = useRef(false);
  if (flow && !wasOpen.current) openings.current += 1;
  wasOpen.current = flow !== null;
  if (!flow) return null;
  return <ImportDialog key={openings.current} flow={flow} />;
}

