// A candidate's own text, with the runs that came from documents marked.
import { displayContent } from '../../pieces/blind';
import type { Candidate } from '../../types';

export function Content({ candidate }: { candidate: Candidate }) {
  const content = displayContent(candidate);
  return content ? <p class="content">{content}</p> : null;
}
