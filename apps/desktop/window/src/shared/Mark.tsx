import markUrl from '../assets/mark.png';

/** The program's emblem: the page's ink cut out by the mark picture. */
export function Mark({ size = 132 }: { size?: number }) {
  const mask = `url("${markUrl}") center / contain no-repeat`;
  return (
    <div
      class="mark"
      aria-hidden="true"
      style={{ width: `${size}px`, height: `${size}px`, mask, WebkitMask: mask } as Record<string, string>}
    />
  );
}
