// One attribute value in words, with its citation as the hover title.
import { wordsOf } from '../shared/format';
import { blind, shownText } from '../state';
import type { AttributeValue } from '../types';

const STRUCTURED = /\.(csv|json)$/i;

export function Value({ fact }: { fact: AttributeValue | null | undefined }) {
  if (!fact) return <span class="quiet" title="Not recorded">-</span>;
  const words = wordsOf(fact);
  const said = { ...words, text: shownText(words.text) };
  const ref = typeof fact.source_ref === 'string' && fact.source_ref !== '' ? fact.source_ref : null;
  const title = !blind.value && ref ? `From ${ref}` : undefined;
  if (STRUCTURED.test(fact.provenance?.document ?? '')) return <span class="value structured" title={title}>{said.text}</span>;
  const text = said.voice === 'document' ? `“${said.text}”` : said.text;
  return (
    <span class={`value ${said.voice}`} title={title}>
      {text}
    </span>
  );
}
