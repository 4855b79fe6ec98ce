// Which item of one candidate answers a given item of another.
import type { MediaItem, Pairing } from '../types';

const baseName = (path: string): string => (path.split('/').pop() ?? '').toLowerCase();

/** The base name without its last extension; a name whose only dot leads is its own stem. */
const stem = (name: string): string => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
};

function byRule(rule: Pairing, mine: MediaItem[], theirs: MediaItem[], index: number): number | null {
  const item = mine[index];
  if (!item) return null;
  switch (rule) {
    case 'by_name': {
      const name = baseName(item.path);
      const exact = theirs.findIndex((other) => baseName(other.path) === name);
      if (exact >= 0) return exact;
      const own = stem(name);
      const loose = theirs.findIndex((other) => stem(baseName(other.path)) === own);
      return loose >= 0 ? loose : null;
    }
    case 'by_kind': {
      const here = mine.filter((m) => m.kind === item.kind).length;
      const there = theirs.filter((m) => m.kind === item.kind);
      return here === 1 && there.length === 1 ? theirs.indexOf(there[0]) : null;
    }
    case 'by_index':
      return index < theirs.length ? index : null;
    default:
      return null;
  }
}

export function corresponds(rules: Pairing[], mine: MediaItem[], theirs: MediaItem[], index: number): number | null {
  for (const rule of rules) {
    const found = byRule(rule, mine, theirs, index);
    if (found !== null) return found;
  }
  return null;
}
