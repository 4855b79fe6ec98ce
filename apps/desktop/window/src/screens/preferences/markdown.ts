// The small Markdown subset the page renders (the end-user agreement): rules,
// headings of one to three "#", flat bullet lists, tables, paragraphs, and
// inline bold and code. Everything else stays plain text. It is parsed into
// blocks and drawn as elements, never inserted as markup.

export type Inline = { kind: 'text' | 'bold' | 'code'; text: string };

export type Block =
  | { kind: 'rule' }
  | { kind: 'heading'; level: 1 | 2 | 3; content: Inline[] }
  | { kind: 'list'; items: Inline[][] }
  | { kind: 'table'; header: Inline[][]; rows: Inline[][][] }
  | { kind: 'paragraph'; content: Inline[] };

const RULE = /^\s*-{3,}\s*$/;
const HEADING = /^(#{1,3})\s+(.*)$/;
const BULLET = /^\s*-\s+(.*)$/;
const TABLE = /^\s*\|/;
const DIVIDER = /^[\s|:-]*-[\s|:-]*$/;

const blank = (line: string) => line.trim() === '';
const startsBlock = (line: string) => RULE.test(line) || HEADING.test(line) || BULLET.test(line) || TABLE.test(line);

export function inline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let i = 0;
  const flush = () => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
  };
  while (i < text.length) {
    if (text.startsWith('**', i)) {
      const end = text.indexOf('**', i + 2);
      const inner = end >= 0 ? text.slice(i + 2, end) : '';
      if (end >= 0 && !inner.includes('*')) {
        flush();
        out.push({ kind: 'bold', text: inner });
        i = end + 2;
        continue;
      }
    } else if (text[i] === '`') {
      const end = text.indexOf('`', i + 1);
      if (end >= 0) {
        flush();
        out.push({ kind: 'code', text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    plain += text[i];
    i += 1;
  }
  flush();
  return out;
}

function cells(line: string): Inline[][] {
  const inner = line.trim().replace(/^\|\s*/, '').replace(/\s*\|$/, '');
  return inner.split('|').map((cell) => inline(cell.trim()));
}

export function parseMarkdown(source: string): Block[] {
  const lines = source.replace(/<!--[\s\S]*?-->/g, '').replace(/\r\n/g, '\n').split('\n');
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    let match: RegExpMatchArray | null;
    if (blank(line)) {
      i += 1;
    } else if (RULE.test(line)) {
      blocks.push({ kind: 'rule' });
      i += 1;
    } else if ((match = line.match(HEADING))) {
      blocks.push({ kind: 'heading', level: match[1].length as 1 | 2 | 3, content: inline(match[2]) });
      i += 1;
    } else if (BULLET.test(line)) {
      const items: Inline[][] = [];
      while (i < lines.length && (match = lines[i].match(BULLET))) {
        items.push(inline(match[1]));
        i += 1;
      }
      blocks.push({ kind: 'list', items });
    } else if (TABLE.test(line)) {
      const header = cells(line);
      const rows: Inline[][][] = [];
      i += 1;
      while (i < lines.length && TABLE.test(lines[i])) {
        if (!DIVIDER.test(lines[i])) rows.push(cells(lines[i]));
        i += 1;
      }
      blocks.push({ kind: 'table', header, rows });
    } else {
      const joined = [line];
      i += 1;
      while (i < lines.length && !blank(lines[i]) && !startsBlock(lines[i])) {
        joined.push(lines[i]);
        i += 1;
      }
      blocks.push({ kind: 'paragraph', content: inline(joined.join(' ')) });
    }
  }
  return blocks;
}
