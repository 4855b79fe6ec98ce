// The page's one way to the program: commands, events, dialogs and window
// calls. In the program the shell injects `window.__KESTRABEL__`; served by
// `kestrabel-invoke --serve` the same surface goes over HTTP (POST /invoke,
// GET /events, POST /dialog/…) with the token of the page's own address.
// Every call settles once: with the command's value, or rejected with the
// error text itself.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
  dialog: {
    open(options?: Record<string, unknown>): Promise<unknown>;
    save(options?: Record<string, unknown>): Promise<unknown>;
    message(message: string, options?: Record<string, unknown>): Promise<unknown>;
    confirm(message: string, options?: Record<string, unknown>): Promise<unknown>;
  };
  window: {
    setTitle(title: string): Promise<unknown>;
    startDragging(): Promise<unknown>;
  };
  /** The user's folders; the HTTP bridge refuses them, and a bridge may leave them out. */
  path?: { documents(): Promise<unknown> };
  assetUrl(path: string): string;
}

declare global {
  interface Window {
    __KESTRABEL__?: Bridge;
  }
}

export const errorText = (error: unknown): string =>
  typeof error === 'string' ? error : String((error as { message?: unknown })?.message ?? error);

const assetUrl = (path: string): string =>
  'kestrabel-asset://localhost' + String(path).split('/').map(encodeURIComponent).join('/');

/** The bridge over `kestrabel-invoke --serve`, addressed relative to `base`. */
export function httpBridge(base: string, token: string): Bridge {
  const address = (path: string) => new URL(path, base).toString();
  const unavailable = () => Promise.reject('the bridge is not available');
  const listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  let stream: EventSource | null = null;
  const open = () => {
    if (stream || typeof EventSource === 'undefined') return;
    stream = new EventSource(address(`/events?token=${encodeURIComponent(token)}`));
    stream.onmessage = (message) => {
      let parsed: BridgeEvent;
      try {
        parsed = JSON.parse(message.data) as BridgeEvent;
      } catch {
        return;
      }
      for (const handler of [...(listeners.get(parsed.event) ?? [])]) handler(parsed);
    };
  };
  // POSTs `body` and settles with the {"ok"} / {"err"} answer.
  const post = async (path: string, body: unknown) => {
    let envelope: { ok?: unknown; err?: unknown };
    try {
      const reply = await fetch(address(path), {
        method: 'POST',
        headers: { 'X-Kestrabel-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!reply.ok) throw (await reply.text()) || `HTTP ${reply.status}`;
      envelope = (await reply.json()) as typeof envelope;
    } catch (error) {
      throw errorText(error);
    }
    if (Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
    throw String(envelope.err);
  };
  return {
    invoke: (command, args = {}) => post('/invoke', { command, args }),
    async listen(event, handler) {
      open();
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => void listeners.get(event)?.delete(handler);
    },
    // The server's dialog doors take the options as the program's shell
    // does (a message inside them); it answers nothing chosen, and a test
    // may answer in its place.
    dialog: {
      open: (options = {}) => post('/dialog/open', options),
      save: (options = {}) => post('/dialog/save', options),
      message: (message, options = {}) => post('/dialog/message', { ...options, message }),
      confirm: (message, options = {}) => post('/dialog/confirm', { ...options, message }),
    },
    path: { documents: unavailable },
    window: {
      async setTitle(title) {
        document.title = title;
        return null;
      },
      async startDragging() {
        return null;
      },
    },
    // The server's local-file route: the whole path percent-encoded, the
    // token in the query (an element's request carries no header).
    assetUrl: (path) =>
      address(`/asset/${encodeURIComponent(String(path))}?token=${encodeURIComponent(token)}`),
  };
}

function defaultBridge(): Bridge {
  if (typeof window !== 'undefined' && window.__KESTRABEL__) return window.__KESTRABEL__;
  const token = typeof location !== 'undefined' ? new URLSearchParams(location.search).get('token') : null;
  if (token) return httpBridge(location.href, token);
  const unavailable = () => Promise.reject('the bridge is not available');
  return {
    invoke: unavailable,
    listen: async () => () => {},
    dialog: { open: unavailable, save: unavailable, message: unavailable, confirm: unavailable },
    window: { setTitle: async () => null, startDragging: async () => null },
    assetUrl,
  };
}

let current: Bridge | null = null;

/** The bridge in use: the injected one, else the HTTP one, else one that refuses. */
export function bridge(): Bridge {
  return (current ??= defaultBridge());
}

/** Replaces the bridge (tests). */
export function setBridge(next: Bridge | null): void {
  current = next;
}

export const invoke = (command: string, args: Record<string, unknown> = {}) => bridge().invoke(command, args);
export const listen = (event: string, handler: (event: BridgeEvent) => void) => bridge().listen(event, handler);
