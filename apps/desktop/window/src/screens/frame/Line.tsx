import * as state from '../../state';

/** The failure or notice line above the screen; a notice goes when clicked. */
export function Line({ text, kind }: { text: string; kind: 'error' | 'notice' }) {
  return kind === 'error' ? (
    <p class="line error" role="alert">{text}</p>
  ) : (
    <p class="line notice" onClick={() => (state.notice.value = null)}>{text}</p>
  );
}
