import { useMemo } from 'preact/hooks';
import { parseMarkdown, type Block, type Inline } from './markdown';

const Spans = ({ content }: { content: Inline[] }) => (
  <>
    {content.map((part, i) =>
      part.kind === 'bold' ? <strong key={i}>{part.text}</strong> : part.kind === 'code' ? <code key={i}>{part.text}</code> : part.text,
    )}
  </>
);

function Piece({ block }: { block: Block }) {
  switch (block.kind) {
    case 'rule':
      return <hr />;
    case 'heading': {
      const Tag = (['h1', 'h2', 'h3'] as const)[block.level - 1];
      return <Tag><Spans content={block.content} /></Tag>;
    }
    case 'list':
      return <ul>{block.items.map((item, i) => <li key={i}><Spans content={item} /></li>)}</ul>;
    case 'table':
      return (
        <table>
          <thead><tr>{block.header.map((cell, i) => <th key={i}><Spans content={cell} /></th>)}</tr></thead>
          <tbody>
            {block.rows.map((row, r) => <tr key={r}>{row.map((cell, i) => <td key={i}><Spans content={cell} /></td>)}</tr>)}
          </tbody>
        </table>
      );
    default:
      return <p><Spans content={block.content} /></p>;
  }
}

export function Markdown({ source }: { source: string }) {
  const blocks = useMemo(() => parseMarkdown(source), [source]);
  return <div class="prose">{blocks.map((block, i) => <Piece key={i} block={block} />)}</div>;
}
