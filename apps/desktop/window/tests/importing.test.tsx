import { describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { fileKindsOf, settle, viewOf } from './fakeBridge';
import { byText, click, mount, page, sent, type } from './cardsKit';

const survey = (extra: Record<string, unknown> = {}) => ({
  unambiguous: 4,
  ambiguous: 0,
  images: 4,
  examples: [],
  folders: 2,
  pairable: true,
  pair_by_name: true,
  pair_by_kind: false,
  loose: 0,
  folder_examples: ['a', 'b'],
  ...extra,
});

const report = (counts: Record<string, number> = {}) => ({
  created: 0,
  unchanged: 0,
  updated: 0,
  needs_interpretation: 0,
  skipped_hidden: 0,
  unreadable: [],
  ...counts,
});

async function importingPage() {
  const fresh = await page(viewOf('Hotels', [], { pairing: [] }));
  fresh.decision.rememberDecision('dec-a');
  fresh.fake.answer('decision_view', (args) => viewOf(args.decision === 'dec-a' ? 'Hotels' : 'Chairs', []));
  fresh.fake.answer('this_instance', () => ({ name: 'Ann', id: 'i-1' }));
  fresh.fake.answer('derive_previews', () => 0);
  fresh.fake.answer('list_decisions', () => [
    { id: 'dec-a', name: 'Hotels', candidates: 0, archived: false },
    { id: 'dec-b', name: 'Chairs', candidates: 0, archived: false },
  ]);
  const flow = await import('../src/screens/importing/flow');
  const { ImportFlow } = await import('../src/screens/importing/ImportFlow');
  const { importFlow } = await import('../src/overlays');
  const root = await mount(() => <ImportFlow />);
  const open = async (value: Record<string, string>) => act(async () => void (importFlow.value = value));
  return { ...fresh, flow, importFlow, root, open };
}

const radio = (root: ParentNode, label: string) =>
  [...root.querySelectorAll('label')].find((l) => l.textContent?.trim().startsWith(label))?.querySelector('input') as HTMLInputElement;
const primary = (root: ParentNode) => root.querySelector('button.primary') as HTMLButtonElement;

describe('the rules of the import dialog', () => {
  it('routes a drop by the name of the path', async () => {
    const { dropFlow } = await import('../src/screens/importing/drops');
    const cases: [string, Record<string, string>][] = [
      ['/p/x.dng', { source: 'folder', intent: 'candidates' }],
      ['/p/X.CSV', { source: 'structured', intent: 'candidates' }],
      ['/p/notes.PAGES', { source: 'document', intent: 'document' }],
    ];
    const kinds = fileKindsOf({ dng: 'folder', csv: 'structured', pages: 'document' });
    for (const [path, rest] of cases) expect(dropFlow(path, false, kinds)).toEqual({ path, ...rest });
  });

  it('words the notice of a folder import', async () => {
    const { state } = await importingPage();
    const cases: [Record<string, number>, string][] = [
      [{ created: 3, unchanged: 2 }, '3 added · 2 unchanged'],
      [{}, 'Nothing to import from that folder'],
      [{ needs_interpretation: 1, skipped_hidden: 4 }, '1 document noted, not yet interpreted'],
    ];
    for (const [counts, words] of cases) expect(state.importSummary(report(counts) as never)).toBe(words);
  });

  it('summarises the candidate list in at most eight names', async () => {
    const { flow } = await importingPage();
    const nine = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'];
    const cases: [string[], string][] = [
      [[], 'No names yet'],
      [['Oak'], '1 name: Oak'],
      [['Oak', 'Elm'], '2 names: Oak, Elm'],
      [nine, '9 names: A, B, C, D, E, F, G, H, and 1 more'],
    ];
    for (const [names, words] of cases) expect(flow.listSummary(names)).toBe(words);
  });

  it('presets the layout a survey makes evident and enables starting only when everything is chosen', async () => {
    const { flow } = await importingPage();
    const presets: [Record<string, number>, string | null][] = [
      [{ folders: 2, loose: 0 }, 'folders'],
      [{ folders: 0, loose: 3 }, 'flat'],
      [{ folders: 0, loose: 0 }, 'flat'],
      [{ folders: 2, loose: 1 }, null],
    ];
    for (const [counts, layout] of presets) expect(flow.presetLayout(survey(counts) as never)).toBe(layout);

    const base = { preview: null, layout: null, structured: null, nameField: '', useList: false, names: [] };
    const cases: [Record<string, unknown>, boolean][] = [
      [{ source: 'folder', intent: 'candidates' }, false],
      [{ path: '/f', intent: 'candidates' }, false],
      [{ path: '/f', source: 'folder' }, false],
      [{ path: '/f', source: 'folder', intent: 'candidates', preview: survey() }, false],
      [{ path: '/f', source: 'folder', intent: 'candidates', preview: survey(), layout: 'folders' }, true],
      [{ path: '/f', source: 'folder', intent: 'document' }, true],
      [{ path: '/r.csv', source: 'structured', intent: 'candidates', structured: { fields: ['name'], records: 3 } }, false],
      [{ path: '/r.csv', source: 'structured', intent: 'candidates', structured: { fields: ['name'], records: 3 }, nameField: 'name' }, true],
      [{ path: '/n.md', source: 'document', intent: 'document', useList: true }, false],
      [{ path: '/n.md', source: 'document', intent: 'document', useList: true, names: ['Oak'] }, true],
    ];
    for (const [choices, ready] of cases) expect(flow.canStart({ ...base, ...choices } as never), JSON.stringify(choices)).toBe(ready);
    expect(flow.planFor('flat')).toEqual({ layout: 'flat', text: 'candidates' });
    expect(flow.togglePairing(flow.togglePairing([], 'by_index', true), 'by_name', true)).toEqual(['by_name', 'by_index']);
  });
});

describe('the import dialog', () => {
  it('surveys a dropped folder, presets its layout and pairs for the decision the import went to', async () => {
    const { fake, state, decision, root, open } = await importingPage();
    fake.answer('inspect_folder', () => survey());
    await open({ path: '/photos', source: 'folder', intent: 'candidates' });
    await settle();
    expect(radio(root, 'Each subfolder').checked).toBe(true);
    const byKind = radio(root, 'One of each kind');
    expect(byKind.disabled).toBe(true);
    expect(byKind.closest('label')?.textContent).toContain('the folders do not contain one of each kind');
    const pairing = root.querySelector('.import-pairing')!;
    await click(radio(pairing, 'Same position'));
    await click(radio(pairing, 'Matching filenames'));
    await click(primary(root));
    expect(root.querySelector('[role="dialog"]')).toBeNull();
    // Another decision is opened while the import runs.
    await state.openDecision('dec-b');
    fake.pending('ingest_folder')[0].resolve({ report: report({ created: 2 }), view: viewOf('Hotels', ['a', 'b']) });
    fake.answer('set_pairing', () => viewOf('Hotels', ['a', 'b'], { pairing: ['by_name', 'by_index'] }));
    await settle();
    expect(sent(fake, 'ingest_folder')).toEqual([{ decision: 'dec-a', path: '/photos', plan: { layout: 'folders' }, ocrImages: false }]);
    expect(sent(fake, 'set_pairing')).toEqual([{ decision: 'dec-a', pairing: ['by_name', 'by_index'] }]);
    expect(decision.decision.value).toBe('dec-b');
    expect(state.view.value?.name).toBe('Chairs');
    expect(state.notice.value).toBeNull();
  });

  it('sends no pairing when the import failed or the pairing was not touched', async () => {
    const { fake, state, root, open } = await importingPage();
    fake.answer('inspect_folder', () => survey());
    fake.answer('ingest_folder', () => new Error('/photos is not a folder'));
    await open({ path: '/photos', source: 'folder', intent: 'candidates' });
    await settle();
    await click(radio(root, 'Same position'));
    await click(primary(root));
    await settle();
    expect(state.failure.value).toBe('/photos is not a folder');
    fake.answer('ingest_folder', () => ({ report: report({ unchanged: 4 }), view: viewOf('Hotels', ['a', 'b']) }));
    await open({ path: '/photos', source: 'folder', intent: 'candidates' });
    await settle();
    await click(primary(root));
    await settle();
    expect(state.notice.value).toBe('4 unchanged');
    expect(sent(fake, 'set_pairing')).toEqual([]);
  });

  it('asks the layout when the survey leaves it open, and switches OCR off without pictures', async () => {
    const { fake, root, open } = await importingPage();
    fake.answer('inspect_folder', () => survey({ folders: 2, loose: 1, images: 0 }));
    await open({ path: '/mixed', source: 'folder', intent: 'candidates' });
    await settle();
    expect(primary(root).disabled).toBe(true);
    await click(radio(root, 'Each file'));
    expect(primary(root).disabled).toBe(false);
    const ocr = radio(root, 'Read text in images with OCR');
    await click(ocr);
    expect(ocr.checked).toBe(true);
    fake.answer('inspect_folder', () => survey({ folders: 0, loose: 3, images: 0, pairable: false }));
    await click(byText(root, 'button', 'Folder'));
    expect(root.querySelector('.import-path')?.textContent).toBe('mixed');
  });

  it('drops a survey answer for a source no longer chosen, and resets on every opening', async () => {
    const { fake, state, importFlow, root, open } = await importingPage();
    await open({ path: '/photos', source: 'folder', intent: 'candidates' });
    await click(byText(root, 'button', 'CSV or JSON'));
    expect(importFlow.value).toEqual({ path: undefined, source: 'structured', intent: 'candidates' });
    fake.pending('inspect_folder')[0].reject('gone');
    await settle();
    expect(state.failure.value).toBeNull();
    expect(root.textContent).toContain('No source chosen');

    await open({ path: '/n.md', source: 'document', intent: 'document' });
    await click(radio(root, 'Use a candidate list'));
    await type(root.querySelector('textarea'), '- Oak\n- Elm');
    expect(root.querySelector('.import-summary')?.textContent).toBe('2 names: Oak, Elm');
    await act(async () => void (importFlow.value = null));
    await open({ path: '/n.md', source: 'document', intent: 'document' });
    expect(radio(root, 'Use a candidate list').checked).toBe(false);
    expect(root.querySelector('textarea')).toBeNull();
  });

  it('reads the fields of a record file and imports with the chosen one', async () => {
    const { fake, state, root, open } = await importingPage();
    fake.answer('inspect_structured_file', () => ({ fields: ['name', 'price', 'city'], records: 3 }));
    fake.answer('import_structured_file', () => new Error('A comparison needs at least two named records.'));
    await open({ path: '/r.csv', source: 'structured', intent: 'candidates' });
    await settle();
    expect([...root.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Choose a field', 'name', 'price', 'city']);
    expect(root.textContent).toContain('3 records. Other fields become candidate details and source text.');
    expect(primary(root).disabled).toBe(true);
    await type(root.querySelector('select'), 'name', 'change');
    await click(primary(root));
    await settle();
    expect(sent(fake, 'import_structured_file')).toEqual([
      { decision: 'dec-a', path: '/r.csv', nameField: 'name', relatedFiles: false, ocrImages: false },
    ]);
    expect(state.failure.value).toBe('A comparison needs at least two named records.');
  });

  it('puts pictures that recognition could not start for on the trouble panel, once, in its own words', async () => {
    const why = 'character recognition is part of this installation and 3 of its files are missing.';
    const cases: [Record<string, string>, string, (fake: Awaited<ReturnType<typeof importingPage>>['fake']) => void][] = [
      [
        { path: '/shop/Laptops', source: 'folder', intent: 'candidates' },
        'Pictures in Laptops',
        (fake) =>
          fake.answer('ingest_folder', () => ({
            report: { ...report({ created: 6 }), recognition: { pictures: 4, why } },
            view: viewOf('Hotels', ['a', 'b']),
          })),
      ],
      [
        { path: '/shop/laptops.csv', source: 'structured', intent: 'candidates' },
        'Pictures beside laptops.csv',
        (fake) => fake.answer('import_structured_file', () => ({ view: viewOf('Hotels', ['a', 'b']), recognition: { pictures: 4, why } })),
      ],
    ];
    for (const [flow, document, answer] of cases) {
      const { fake, state, root, open } = await importingPage();
      fake.answer('inspect_folder', () => survey());
      fake.answer('inspect_structured_file', () => ({ fields: ['name'], records: 2 }));
      answer(fake);
      await open(flow);
      await settle();
      if (flow.source === 'structured') await type(root.querySelector('select'), 'name', 'change');
      await click(radio(root, 'Read text in images with OCR'));
      await click(primary(root));
      await settle();
      expect(state.unread.value).toEqual([{ document, why, count: 4 }]);
      const { Trouble } = await import('../src/screens/importing/Trouble');
      const panel = await mount(() => <Trouble />);
      expect(panel.querySelector('.trouble-lead')?.textContent).toBe('4 documents could not be read.?');
      expect([...panel.querySelectorAll('li')].map((li) => li.textContent)).toEqual([`${document} ${why}`]);
    }
  });

  it('asks for the media folder when the chosen file’s folder cannot be listed', async () => {
    const { fake, importFlow, root, open } = await importingPage();
    const dialogOpen = fake.dialog.open as unknown as { mockResolvedValueOnce(v: unknown): typeof dialogOpen; mock: { calls: unknown[][] } };
    dialogOpen.mockResolvedValueOnce('/locked/notes.md').mockResolvedValueOnce('/locked');
    fake.answer('folder_of_file_is_readable', () => false);
    fake.answer('remember_folder', () => true);
    await open({ source: 'document', intent: 'document' });
    await click(byText(root, 'button', 'Choose document'));
    await settle();
    expect(dialogOpen.mock.calls.map((c) => (c[0] as { title: string }).title)).toEqual([
      'Choose a file to import',
      'Choose the folder holding the media, so it can be read too',
    ]);
    expect(sent(fake, 'remember_folder')).toEqual([{ path: '/locked' }]);
    expect(importFlow.value?.path).toBe('/locked/notes.md');
  });
});

describe('the trouble panel', () => {
  it('lists what could not be read until dismissed', async () => {
    const fresh = await page(viewOf('Hotels'));
    const { Trouble } = await import('../src/screens/importing/Trouble');
    fresh.state.unread.value = [{ document: 'short.txt', why: 'there was nothing in this file to read' }];
    const root = await mount(() => <Trouble />);
    expect(root.querySelector('.trouble-lead')?.textContent).toBe('1 document could not be read.?');
    expect(root.querySelector('li')?.textContent).toBe('short.txt there was nothing in this file to read');
    await click(byText(root, 'button', 'Dismiss'));
    expect(fresh.state.unread.value).toEqual([]);
    expect(root.querySelector('.trouble')).toBeNull();
  });
});
