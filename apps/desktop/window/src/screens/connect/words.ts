// How the Connect screens put hosting and joining into words.
import { formatBytes } from '../../shared/format';
import type { AtTheDesk, Material, McpSetup } from './types';

/** An error or a host's reason as a sentence: trimmed, capitalised, with a full stop. */
export function sentence(text: unknown): string {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return '';
  const capital = trimmed.charAt(0).toUpperCase() + trimmed.slice(1);
  return /[.!?]$/.test(capital) ? capital : `${capital}.`;
}

export const plural = (n: number, one: string, many = `${one}s`): string => `${n} ${n === 1 ? one : many}`;

export const candidatesText = (n: number): string => plural(n, 'candidate');

/** How long a request has waited. */
export const waitingText = (seconds: number): string => `waiting ${seconds < 60 ? `${seconds}s` : 'over a minute'}`;

export const requestsHeading = (count: number): string =>
  count === 1 ? 'Somebody is asking to join' : 'People are asking to join';

/**
 * What the person hosting checks before letting a request in. A model's
 * client has no screen and shows no digits, so theirs is where it came from.
 */
export const requestCheck = (kind: string): string =>
  kind === 'MODEL'
    ? "A model's client has no screen, so it shows no digits. Confirm only if you started it yourself, on this computer, with the set-up under Local MCP."
    : 'Their screen is showing six digits too. Confirm only if theirs are these.';

const KINDS: Record<string, string> = { PERSON: 'a person', MODEL: 'a model', PROGRAM: 'a program', POLICY: 'a policy' };

export const kindWords = (kind: string): string => KINDS[kind] ?? kind;

export const answeredText = (n: number): string => `${n} answered`;

export const holdingText = (judge: AtTheDesk): string =>
  `${judge.holding === 0 ? 'nothing in hand' : `${judge.holding} in hand`} · ${answeredText(judge.answered)}`;

/** The judges by (decision, layer), groups in the order of their first judge. */
export function judgeGroups(judges: AtTheDesk[]): { decision: string; layer: string; judges: AtTheDesk[] }[] {
  const groups = new Map<string, { decision: string; layer: string; judges: AtTheDesk[] }>();
  for (const judge of judges) {
    const key = JSON.stringify([judge.decision, judge.layer]);
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { decision: judge.decision, layer: judge.layer, judges: [] }));
    group.judges.push(judge);
  }
  return [...groups.values()];
}

export const totalAnswered = (judges: AtTheDesk[]): number => judges.reduce((sum, j) => sum + j.answered, 0);

/** The set-up as one POSIX shell word: single quotes, each inner quote closed, quoted and reopened. */
export const shellQuoted = (text: string): string => `'${text.replace(/'/g, `'"'"'`)}'`;

export const mcpCommandLine = (setup: McpSetup): string =>
  `claude mcp add-json kestrabel ${shellQuoted(JSON.stringify(setup))}`;

export const mcpEntry = (setup: McpSetup): string => `"kestrabel": ${JSON.stringify(setup, null, 2)}`;

/** The six senses a joiner can choose, in their fixed order. */
export const SENSES: [string, string][] = [
  ['TEXT', 'Text'],
  ['IMAGE', 'Pictures'],
  ['AUDIO', 'Audio'],
  ['VIDEO', 'Video'],
  ['FIGURES', 'Numbers and figures'],
  ['FILES', 'Other files'],
];

export const senseLabel = (sense: string): string => SENSES.find(([name]) => name === sense)?.[1] ?? sense;

/** A list of senses in the fixed order, each once. */
export const inSenseOrder = (senses: string[]): string[] => {
  const known = SENSES.map(([name]) => name).filter((name) => senses.includes(name));
  return [...known, ...senses.filter((s, i) => !known.includes(s) && senses.indexOf(s) === i)];
};

export const withheldText = (withheld: string[]): string =>
  `This host does not send ${withheld.map((s) => senseLabel(s).toLowerCase()).join(' or ')}`;

export const sliceText = (slice: string[]): string =>
  slice.length === 0 ? 'nothing' : slice.map((s) => senseLabel(s).toLowerCase()).join(', ');

/**
 * What the pair cost to bring here. With nothing fetched, the files that came
 * with it (all but those fetched on opening) were either already here or not
 * sent; the text of the sides always comes from the host.
 */
export function transferText(fetched: number, fromPeers: number, material: Material[] = []): string {
  if (fetched === 0) {
    const withPair = material.filter((m) => !m.on_open);
    const held = withPair.length > 0 && withPair.every((m) => m.already_held);
    return held ? 'no files transferred, all were already here' : 'no files transferred';
  }
  if (fromPeers > 0) return `${formatBytes(fetched)} transferred, ${formatBytes(fromPeers)} of it from a colleague rather than the host`;
  return `${formatBytes(fetched)} transferred`;
}

/** host:port with a port from 1 to 65535 and nothing else; no port is ever assumed. */
export function validAddress(text: string): { host: string; port: number } | null {
  const match = /^([^:]+):(\d+)$/.exec(text.trim());
  if (!match) return null;
  const port = Number(match[2]);
  return port >= 1 && port <= 65535 ? { host: match[1], port } : null;
}
