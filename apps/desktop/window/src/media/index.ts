// The media kit: every screen draws a candidate's media through these.
export * from './addresses';
export * from './items';
export * from './coverage';
export { nowPlaying } from './playing';
export { useGestures } from './gestures';
export { Waveform, reducePeaks, type Mark } from './Waveform';
export { MediaFrame } from './MediaFrame';
export { MediaStrip, Thumb } from './Thumb';
export { Value } from './Value';
export { Inspector, openInspector } from './Inspector';
export { inspector as inspecting } from '../overlays';
