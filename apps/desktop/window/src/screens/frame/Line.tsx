import * as state from '../../state';

/** The failure or notice line above the screen; a notice goes when clicked. */
export function Line({ text: said, kind }: { text: string; kind: 'error' | 'notice' }) {
  const text = state.shownText(said);
  return kind === 'error' ? (
    <p class="line error" role="alert">{text}</p>
  ) : (
    <p class="line notice" onClick={() => (state.notice.value = null)}>{text}</p>
  );
}
