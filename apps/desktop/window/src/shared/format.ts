// How values, durations, sizes, keys, reasons, statuses and evidence layers
// are put into words; every screen says them the same way through these.
import type { AttrValue, AttributeValue } from '../types';

const money = new Map<string, Intl.NumberFormat>();
const grouped = new Intl.NumberFormat('en-GB');

const minutesSeconds = (whole: number): string =>
  `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;

function formatDuration(seconds: number): string {
  if (seconds < 86_400) return minutesSeconds(Math.round(seconds));
  const days = Math.round(seconds / 86_400);
  if (days < 14) return days === 1 ? '1 day' : `${days} days`;
  return `${Math.round(days / 7)} weeks`;
}

export function formatValue(value: AttrValue): string {
  switch (value.type) {
    case 'currency': {
      const { minor_units, code } = value.value;
      let format = money.get(code);
      if (!format) {
        try {
          format = new Intl.NumberFormat('en-GB', {
            style: 'currency',
            currency: code,
            minimumFractionDigits: 0,
            maximumFractionDigits: 0,
          });
        } catch {
          return `${grouped.format(Math.round(minor_units / 100))} ${code}`;
        }
        money.set(code, format);
      }
      return format.format(minor_units / 100);
    }
    case 'duration':
      return formatDuration(value.value.seconds);
    case 'boolean':
      return value.value ? 'Yes' : 'No';
    case 'rating':
      return `${value.value.value}/${value.value.out_of}`;
    case 'number':
      return value.value === null ? '' : grouped.format(value.value);
    default:
      return String((value as { value: unknown }).value);
  }
}

export const effective = (attribute: AttributeValue): AttrValue => attribute.user_override ?? attribute.value;

export interface Said {
  text: string;
  voice: 'corrected' | 'document' | 'parsed';
}

/** The words to show for a fact: a correction, else the document's own text, else the stored value. */
export function wordsOf(attribute: AttributeValue): Said {
  if (attribute.user_override) return { text: formatValue(attribute.user_override), voice: 'corrected' };
  const provenance = attribute.provenance;
  if (provenance) {
    const quote = (provenance.quote ?? '').trim();
    if (quote) return { text: quote, voice: 'document' };
    const passage = `${provenance.before ?? ''}${provenance.after ?? ''}`.trim();
    if (passage) return { text: passage, voice: 'document' };
  }
  return { text: formatValue(effective(attribute)), voice: 'parsed' };
}

export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || !(seconds > 0)) return '-:--';
  return minutesSeconds(Math.floor(seconds));
}

export const humanKey = (key: string): string => {
  const spaced = key.replace(/_/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
};

const REASONS: Record<string, string> = {
  RESOLVE_CONFLICT: 'Resolving a contradiction',
  NARROW_TOP: 'Narrowing the winner',
  SHORTLIST_BOUNDARY: 'Deciding the shortlist cut',
  CROSS_CHECK: 'Checking something already inferred',
};

export const reasonLabel = (reason: string): string | null => REASONS[reason] ?? null;

export function statusLabel(status: { status: string; k?: number | null }): string {
  switch (status.status) {
    case 'TOTAL_ORDER':
      return 'Complete';
    case 'PARTIAL_ORDER':
      return 'Partial';
    case 'TOP_K_RESOLVED':
      return `Top ${status.k} resolved`;
    case 'BEST_ONLY_RESOLVED':
      return 'Winner resolved';
    case 'CYCLIC':
      return 'Contradictory';
    default:
      return 'Not enough information';
  }
}

const SENSES: Record<string, [string, string]> = {
  text: ['text', 'the text'],
  image: ['images', 'the images'],
  audio: ['audio', 'the audio'],
  video: ['video', 'the video'],
  figures: ['figures', 'the figures'],
  files: ['other files', 'the other files'],
};

function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

function layerNames(layer: string, phrase: 0 | 1): string {
  return joinNames(layer.split('+').map((token) => SENSES[token]?.[phrase] ?? token));
}

export function layerTitle(layer: string): string {
  if (layer === 'everything') return 'All evidence';
  const names = layerNames(layer, 0);
  return names.charAt(0).toUpperCase() + names.slice(1);
}

export const evidenceLabel = (layer: string): string =>
  layer === 'everything' ? 'all the evidence' : layerNames(layer, 1);

const UNITS = ['KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}

export const formatDigits = (text: string): string =>
  text.length === 6 ? `${text.slice(0, 3)} ${text.slice(3)}` : text;

/** When a pairing code stops working, as a local time of day. */
export function expiryTime(at: number, now: Date = new Date()): string {
  const moment = new Date(at);
  const clock = `${String(moment.getHours()).padStart(2, '0')}:${String(moment.getMinutes()).padStart(2, '0')}`;
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (day(moment) === day(now)) return clock;
  if (day(moment) === day(tomorrow)) return `${clock} tomorrow`;
  return `${clock} on ${moment.toLocaleDateString()}`;
}
