// A recording bridge whose answers the test gives, one call at a time or by a rule.
import { vi } from 'vitest';
import type { Bridge, BridgeEvent } from '../src/bridge';

export interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: string): void;
}

export interface FakeBridge extends Bridge {
  calls: Call[];
  /** Calls still waiting for an answer, oldest first. */
  pending(command?: string): Call[];
  /** Commands answered at once by a rule instead of waiting. */
  answer(command: string, rule: (args: Record<string, unknown>) => unknown): void;
  emit(event: string, payload: unknown): void;
  titles: string[];
}

export function fakeBridge(): FakeBridge {
  const calls: Call[] = [];
  const open = new Set<Call>();
  const rules = new Map<string, (args: Record<string, unknown>) => unknown>();
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const titles: string[] = [];
  return {
    calls,
    titles,
    pending: (command) => calls.filter((c) => open.has(c) && (!command || c.command === command)),
    answer: (command, rule) => void rules.set(command, rule),
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    invoke(command, args = {}) {
      return new Promise((resolve, reject) => {
        const call: Call = {
          command,
          args,
          resolve: (v) => (open.delete(call), resolve(v)),
          reject: (e) => (open.delete(call), reject(e)),
        };
        calls.push(call);
        const rule = rules.get(command);
        if (rule) {
          try {
            const value = rule(args);
            if (value instanceof Error) call.reject(value.message);
            else call.resolve(value);
          } catch (error) {
            call.reject(String(error));
          }
          return;
        }
        open.add(call);
      });
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    dialog: {
      open: vi.fn(async () => null),
      save: vi.fn(async () => null),
      message: vi.fn(async () => null),
      confirm: vi.fn(async () => true),
    },
    window: {
      setTitle: async (t) => (titles.push(t), null),
      startDragging: vi.fn(async () => null),
    },
    assetUrl: (p) => `asset:${p}`,
  };
}

/** Lets every settled promise run its continuations. */
export const settle = async (rounds = 20) => {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
};

export function viewOf(name: string, ids: string[] = [], extra: Record<string, unknown> = {}) {
  return {
    name,
    candidates: ids.map((id) => ({
      id,
      title: id,
      subtitle: null,
      notes: '',
      content: null,
      archived: false,
      tags: [],
      attributes: [],
      media: [],
    })),
    ranking: { rows: [], stats: { direct_relations: 0 } },
    standings: [],
    pairing: [],
    card_keys: [],
    ...extra,
  };
}

/** A fresh page: new modules, so every signal starts at its initial value. */
export async function freshPage(stored: Record<string, string> = {}) {
  vi.resetModules();
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  const bridgeModule = await import('../src/bridge');
  const fake = fakeBridge();
  bridgeModule.setBridge(fake);
  const state = await import('../src/state');
  const decision = await import('../src/decision');
  const api = await import('../src/api');
  return { fake, state, decision, api };
}

/** A fresh page for instance `name` whose core lists `rows` as its decisions (`setRows` changes them), each viewed by its id. */
export async function workspacePage<Row>(rows: Row[], name = 'Ann') {
  const page = await freshPage();
  const { fake } = page;
  let listed = rows;
  fake.answer('this_instance', () => ({ name, id: 'i-1' }));
  fake.answer('list_decisions', () => listed);
  fake.answer('decision_view', (args) => viewOf(String(args.decision)));
  fake.answer('history_state', () => ({ undo: null, redo: null }));
  fake.answer('derive_previews', () => 0);
  return { ...page, setRows: (next: Row[]) => (listed = next) };
}

/** Rows of the core's table of file kinds, by where a dropped file of each extension goes. */
export const fileKindsOf = (dropped: Record<string, 'folder' | 'structured' | 'document'>) =>
  Object.entries(dropped).map(([extension, to]) => ({
    extension,
    kind: 'OTHER',
    camera_raw: false,
    runs_programs: false,
    media_type: null,
    dropped: to,
  }));
