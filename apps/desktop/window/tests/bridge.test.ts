import { afterEach, describe, expect, it, vi } from 'vitest';
import { httpBridge, setBridge } from '../src/bridge';
import { startingPlace } from '../src/screens/rank/exportRun';

afterEach(() => vi.unstubAllGlobals());

function serve(status: number, body: string) {
  const fetch = vi.fn(async () => new Response(body, { status, headers: { 'Content-Type': 'application/json' } }));
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('the bridge over HTTP', () => {
  it.each<[number, string, { value?: unknown; error?: string }]>([
    [200, '{"ok":{"undo":null,"redo":"Rename"}}', { value: { undo: null, redo: 'Rename' } }],
    [200, '{"ok":null}', { value: null }],
    [200, '{"err":"decision dec-x not found"}', { error: 'decision dec-x not found' }],
    [403, 'wrong token', { error: 'wrong token' }],
  ])('HTTP %d %s', async (status, body, outcome) => {
    const fetch = serve(status, body);
    const call = httpBridge('http://127.0.0.1:9/?token=t0k', 't0k').invoke('history_state', { decision: 'dec-x' });
    if ('error' in outcome) await expect(call).rejects.toBe(outcome.error);
    else await expect(call).resolves.toEqual(outcome.value);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:9/invoke');
    expect((init.headers as Record<string, string>)['X-Kestrabel-Token']).toBe('t0k');
    expect(JSON.parse(String(init.body))).toEqual({ command: 'history_state', args: { decision: 'dec-x' } });
  });

  it.each<[string, (http: ReturnType<typeof httpBridge>) => Promise<unknown>, unknown]>([
    ['open', (http) => http.dialog.open({ title: 'Choose a folder to import', directory: true }), { title: 'Choose a folder to import', directory: true }],
    ['save', (http) => http.dialog.save(), {}],
    ['message', (http) => http.dialog.message('Saved', { title: 'Export' }), { title: 'Export', message: 'Saved' }],
    ['confirm', (http) => http.dialog.confirm('Replace it?', { kind: 'warning' }), { kind: 'warning', message: 'Replace it?' }],
  ])('sends dialog.%s to its door with the options as the body', async (op, call, body) => {
    const fetch = serve(200, '{"ok":"/tmp/chosen"}');
    await expect(call(httpBridge('http://127.0.0.1:9/?token=t0k', 't0k'))).resolves.toBe('/tmp/chosen');
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`http://127.0.0.1:9/dialog/${op}`);
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['X-Kestrabel-Token']).toBe('t0k');
    expect(JSON.parse(String(init.body))).toEqual(body);
  });

  it('rejects with the text when the server cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await expect(httpBridge('http://127.0.0.1:9/', 't').invoke('list_decisions')).rejects.toBe('Failed to fetch');
  });

  it('refuses the Documents folder, so save dialogs start from the bare name', async () => {
    const http = httpBridge('http://127.0.0.1:9/', 't');
    await expect(http.path!.documents()).rejects.toBe('the bridge is not available');
    setBridge(http);
    try {
      expect(await startingPlace('Trees.pdf')).toBe('Trees.pdf');
    } finally {
      setBridge(null);
    }
  });
});
