// The start of a text file, as the text frame and thumbnail show it. Only the
// first 16,000 bytes are asked for: 4,000 characters never take more in UTF-8,
// so what is shown is the same as from the whole file.
import { useEffect, useState } from 'preact/hooks';

export const TEXT_CAP = 4000;
export const TEXT_BYTES = 16_000;

async function firstBytes(response: Response, limit: number): Promise<Uint8Array> {
  const reader = response.body?.getReader?.();
  if (!reader) return new Uint8Array(await response.arrayBuffer()).subarray(0, limit);
  const chunks: Uint8Array[] = [];
  let length = 0;
  while (length < limit) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    length += value.length;
  }
  // A server that ignored the range is not read further.
  if (length >= limit) void reader.cancel().catch(() => {});
  const bytes = new Uint8Array(Math.min(length, limit));
  let at = 0;
  for (const chunk of chunks) {
    const part = chunk.subarray(0, bytes.length - at);
    bytes.set(part, at);
    at += part.length;
    if (at >= bytes.length) break;
  }
  return bytes;
}

/** The file's first 4,000 characters. */
export async function readTextStart(url: string, signal?: AbortSignal): Promise<string> {
  const response = await fetch(url, { headers: { Range: `bytes=0-${TEXT_BYTES - 1}` }, signal });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const text = new TextDecoder().decode(await firstBytes(response, TEXT_BYTES));
  return Array.from(text).slice(0, TEXT_CAP).join('');
}

/**
 * The text at `url`, fetched once while it is shown; null until it arrives,
 * empty when it fails. A file known to be empty is not asked for: no range of
 * it can be served.
 */
export function useFileText(url: string, size?: number | null): string | null {
  const [read, setRead] = useState<{ url: string; text: string } | null>(null);
  const empty = size === 0;
  useEffect(() => {
    if (empty) return;
    const stop = new AbortController();
    let live = true;
    readTextStart(url, stop.signal).then(
      (text) => live && setRead({ url, text }),
      () => live && setRead({ url, text: '' }),
    );
    return () => {
      live = false;
      stop.abort();
    };
  }, [url, empty]);
  if (empty) return '';
  return read && read.url === url ? read.text : null;
}
