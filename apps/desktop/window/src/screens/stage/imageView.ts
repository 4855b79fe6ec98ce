// The arithmetic of the image comparator's two panes: framing bases, zoom
// about a point, the logarithmic slider and the typed magnification.

export type Framing = 'fit' | 'fill' | 'actual';

/** A multiplier on top of the framing and a translation in screen pixels. */
export interface Transform {
  scale: number;
  x: number;
  y: number;
}

export type Pair<T> = [T, T];

export const IDENTITY: Transform = { scale: 1, x: 0, y: 0 };
export const LEAST_MAGNIFICATION = 0.05;
export const MOST_MAGNIFICATION = 8;
export const BLINK_MS = 900;
export const SLIDER_STEP = 0.002;

export const held = (m: number): number => Math.min(MOST_MAGNIFICATION, Math.max(LEAST_MAGNIFICATION, m));

/** A magnification as the whole per cent shown for it. */
export const percent = (magnification: number): number => Math.round(magnification * 100);

/**
 * How large a picture is drawn at scale 1, as a fraction of its own pixels;
 * none while it has not loaded or has no layout yet.
 */
export function baseOf(
  framing: Framing,
  layout: { width: number; height: number },
  natural: { width: number; height: number },
): number | null {
  if (!(natural.width > 0) || !(layout.width > 0)) return null;
  const across = layout.width / natural.width;
  if (framing !== 'fill' || !(natural.height > 0)) return across;
  return Math.max(across, layout.height / natural.height);
}

export interface View {
  framing: Framing;
  transforms: Pair<Transform>;
  linked: boolean;
}

/** A picture's box as drawn (transform included), in window coordinates. */
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Zooms pane `pane` by `factor` about the window point (px, py), given the
 * picture's box as drawn. Leaving "fit" or "fill" first turns each pane's
 * scale into its magnification, so what is on screen does not jump when
 * scale 1 comes to mean the picture's own pixels. The translation moves by
 * the factor actually applied, so a clamped zoom leaves the picture still.
 */
export function zoomAbout(
  view: View,
  bases: Pair<number>,
  pane: 0 | 1,
  factor: number,
  point: { x: number; y: number },
  box: Box | null,
): View {
  const rebased: Pair<Transform> =
    view.framing === 'actual'
      ? view.transforms
      : [0, 1].map((i) => ({ ...view.transforms[i], scale: bases[i] * view.transforms[i].scale })) as Pair<Transform>;
  const old = rebased[pane];
  const scale = held(old.scale * factor);
  const applied = old.scale === 0 ? 1 : scale / old.scale;
  const cx = box ? point.x - (box.left + box.width / 2) : 0;
  const cy = box ? point.y - (box.top + box.height / 2) : 0;
  const next = { scale, x: old.x + (1 - applied) * cx, y: old.y + (1 - applied) * cy };
  return { ...view, framing: 'actual', transforms: written(rebased, pane, next, view.linked) };
}

/** Pane `pane` takes `next`; with Link on, both do. */
export function written(transforms: Pair<Transform>, pane: 0 | 1, next: Transform, linked: boolean): Pair<Transform> {
  if (linked) return [next, next];
  return pane === 0 ? [next, transforms[1]] : [transforms[0], next];
}

const SPAN = Math.log(MOST_MAGNIFICATION / LEAST_MAGNIFICATION);

/** The slider's travel (0 … 1) for a magnification. */
export const travelOf = (magnification: number): number => Math.log(held(magnification) / LEAST_MAGNIFICATION) / SPAN;

/** The magnification at a travel of the slider; the inverse of `travelOf`. */
export const magnificationAt = (travel: number): number => LEAST_MAGNIFICATION * Math.exp(travel * SPAN);

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/**
 * The magnification a typed per cent asks for, held within the limits; none
 * for anything that is not a positive decimal number.
 */
export function typedMagnification(text: string): number | null {
  const number = text.replace(/%/g, '').trim();
  if (!DECIMAL.test(number)) return null;
  const value = Number(number);
  if (!Number.isFinite(value) || value <= 0) return null;
  return held(value / 100);
}
