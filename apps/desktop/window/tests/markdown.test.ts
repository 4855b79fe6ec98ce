import { describe, expect, it } from 'vitest';
import { inline, parseMarkdown } from '../src/screens/preferences/markdown';

const t = (text: string) => ({ kind: 'text', text });

describe('the Markdown subset', () => {
  it.each<[string, unknown[]]>([
    ['# Title', [{ kind: 'heading', level: 1, content: [t('Title')] }]],
    ['### Small', [{ kind: 'heading', level: 3, content: [t('Small')] }]],
    ['#### Four', [{ kind: 'paragraph', content: [t('#### Four')] }]],
    ['#NoSpace', [{ kind: 'paragraph', content: [t('#NoSpace')] }]],
    ['  ---  ', [{ kind: 'rule' }]],
    ['--', [{ kind: 'paragraph', content: [t('--')] }]],
    ['1. first\n2. second', [{ kind: 'paragraph', content: [t('1. first 2. second')] }]],
    ['- one\n  - two\ntext', [{ kind: 'list', items: [[t('one')], [t('two')]] }, { kind: 'paragraph', content: [t('text')] }]],
    ['a\r\nb\n\nc', [{ kind: 'paragraph', content: [t('a b')] }, { kind: 'paragraph', content: [t('c')] }]],
    ['a <!-- hidden\nstill --> b', [{ kind: 'paragraph', content: [t('a  b')] }]],
    ['para\n# Head', [{ kind: 'paragraph', content: [t('para')] }, { kind: 'heading', level: 1, content: [t('Head')] }]],
    ['| A | **B** |\n|:--|--:|\n| 1 | 2 |\n| x |',
      [{ kind: 'table', header: [[t('A')], [{ kind: 'bold', text: 'B' }]], rows: [[[t('1')], [t('2')]], [[t('x')]]] }]],
  ])('%j', (source, blocks) => expect(parseMarkdown(source)).toEqual(blocks));

  it.each<[string, unknown[]]>([
    ['**bold** and `code`', [{ kind: 'bold', text: 'bold' }, t(' and '), { kind: 'code', text: 'code' }]],
    ['**a*b**', [t('**a*b**')]],
    ['*italic* [link](x)', [t('*italic* [link](x)')]],
    ['`open', [t('`open')]],
    ['<b>x</b>', [t('<b>x</b>')]],
  ])('inline %j', (text, parts) => expect(inline(text)).toEqual(parts));
});
