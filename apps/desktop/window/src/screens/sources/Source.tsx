// Where a value was read: the control that opens its source panel, and the panel.
import type { AttributeValue, Provenance } from '../../types';

export function Source(_props: { fact: AttributeValue | null | undefined; label?: string }) {
  return null;
}

export function SourcePanel(_props: { provenance: Provenance }) {
  return null;
}
