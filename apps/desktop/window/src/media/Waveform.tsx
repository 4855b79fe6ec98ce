// A take's envelope drawn from its cached peaks, with progress, a playhead,
// marked spans and, when asked, seeking by a click.
export interface Mark {
  start: number;
  end: number;
  note?: string | null;
}

const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** One value per bar: the largest peak of each bar's run, or the peaks as they are when there are few. */
export function reducePeaks(peaks: readonly (number | null)[], bars: number): number[] {
  const n = peaks.length;
  if (n <= bars) return peaks.map(finite);
  const values: number[] = [];
  for (let i = 0; i < bars; i += 1) {
    const start = Math.floor((i * n) / bars);
    const end = Math.max(start + 1, Math.floor(((i + 1) * n) / bars));
    let value = 0;
    for (let j = start; j < end; j += 1) value = Math.max(value, finite(peaks[j]));
    values.push(value);
  }
  return values;
}

export const barHeight = (value: number): number => Math.max(2.5, value * 64);

const unit = (x: number): number => Math.min(1, Math.max(0, x));

export function Waveform({
  peaks,
  progress,
  bars = 56,
  onSeek,
  marks = [],
}: {
  peaks: readonly (number | null)[];
  progress: number;
  bars?: number;
  onSeek?: (fraction: number) => void;
  marks?: Mark[];
}) {
  const values = reducePeaks(peaks, bars);
  // Positions follow the bars actually drawn, so a short envelope keeps its playhead in the box.
  const n = Math.max(1, values.length);
  const done = finite(progress);
  const seek = onSeek
    ? (event: MouseEvent) => {
        const box = (event.currentTarget as Element).getBoundingClientRect();
        onSeek(box.width > 0 ? unit((event.clientX - box.left) / box.width) : 0);
      }
    : undefined;
  return (
    <svg
      class={onSeek ? 'waveform seekable' : 'waveform'}
      viewBox={`0 0 ${n} 100`}
      preserveAspectRatio="none"
      onClick={seek}
    >
      {values.map((value, i) => {
        const h = barHeight(value);
        return (
          <rect
            key={i}
            class={i < done * n ? 'bar played' : 'bar'}
            x={i + 0.2}
            y={50 - h / 2}
            width={0.6}
            height={h}
            rx={0.3}
          />
        );
      })}
      {marks.map((mark, i) => {
        const from = Number.isFinite(mark.start) ? mark.start : 0;
        const to = Number.isFinite(mark.end) ? mark.end : from;
        const [a, b] = [unit(Math.min(from, to)), unit(Math.max(from, to))];
        const label = mark.note || 'Marked range';
        return (
          <rect
            key={`m${i}`}
            class="mark"
            x={a * n}
            y={12}
            width={Math.max(0.35, (b - a) * n)}
            height={76}
            rx={0.4}
            fill="#4f46b8"
            fill-opacity={0.22}
            pointer-events="none"
            aria-label={label}
          >
            <title>{label}</title>
          </rect>
        );
      })}
      {done > 0 && <line class="playhead" x1={done * n} x2={done * n} y1={12} y2={88} vector-effect="non-scaling-stroke" />}
    </svg>
  );
}
