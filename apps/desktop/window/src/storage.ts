// The page's local storage; a failure to read or write is never an error.
export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A lost write costs only the remembered choice.
  }
}

export const KEYS = {
  decision: 'kestrabel.decision',
  blindByDefault: 'kestrabel.blind-by-default',
  sidebar: 'kestrabel.sidebar',
  updateDismissed: 'kestrabel.update-dismissed',
} as const;
