// One media item in a frame of fixed geometry, whatever it shows: a picture
// to inspect, a take with its waveform, a clip, the start of a text file, or
// the outline of a file the page cannot show.
import { useEffect, useRef, useState } from 'preact/hooks';
import { openInspector } from './Inspector';
import { formatTime } from '../shared/format';
import { analysisOf, requestAnalysis, shownText } from '../state';
import type { AudioAnalysis, MediaItem } from '../types';
import { extensionOf, imageIsDisplayable, imageSrc, mediaSrc } from './addresses';
import { nowPlaying, notePosition, release, useClip } from './playing';
import { useFileText } from './text';
import { Waveform } from './Waveform';
import './media.css';

/** The peaks of an item's analysis, when it has any. */
export function peaksOf(id: string): (number | null)[] | null {
  const analysis = analysisOf(id) as AudioAnalysis | null | undefined;
  return Array.isArray(analysis?.peaks) && analysis.peaks.length > 0 ? analysis.peaks : null;
}

export function FileOutline() {
  return (
    <svg class="file-outline" viewBox="0 0 48 60" width="48" height="60" aria-hidden="true">
      <g fill="none" stroke="currentColor" stroke-width="3" stroke-linejoin="round">
        <path d="M4 3.5 h26 L44 17 v39.5 H4 z" />
        <path d="M29.5 3.5 V17 H44" />
      </g>
    </svg>
  );
}

function FileFrame({ item }: { item: MediaItem }) {
  const label = extensionOf(item.path) ?? (item.kind === 'DOCUMENT' ? 'Document' : 'File');
  return (
    <div class="media-frame file">
      <FileOutline />
      <span class="file-label">{label}</span>
    </div>
  );
}

function ImageFrame({ item, title }: { item: MediaItem; title: string }) {
  return (
    <button type="button" class="media-frame image" title="Click to inspect" onClick={() => openInspector(item, title)}>
      <img src={imageSrc(item)} alt={title} loading="lazy" draggable={false} />
    </button>
  );
}

function AudioFrame({ item }: { item: MediaItem }) {
  const id = item.id;
  const audio = useRef<HTMLAudioElement>(null);
  const [duration, setDuration] = useState(NaN);
  const [position, setPosition] = useState(0);
  const playing = nowPlaying.value === id;
  const peaks = peaksOf(id);

  useEffect(() => void requestAnalysis(id), [id]);
  useEffect(() => {
    const element = audio.current;
    if (!element) return;
    if (playing) element.play()?.catch?.(() => release(id));
    else element.pause();
  }, [playing, id]);
  useEffect(() => () => release(id), [id]);

  const known = Number.isFinite(duration) && duration > 0;
  return (
    <div class="media-frame audio">
      <audio
        ref={audio}
        src={mediaSrc(item)}
        preload="metadata"
        onLoadedMetadata={(e) => setDuration((e.currentTarget as HTMLAudioElement).duration)}
        onDurationChange={(e) => setDuration((e.currentTarget as HTMLAudioElement).duration)}
        onTimeUpdate={(e) => {
          const element = e.currentTarget as HTMLAudioElement;
          setPosition(element.currentTime);
          notePosition(id, element);
        }}
        onEnded={(e) => {
          release(id);
          (e.currentTarget as HTMLAudioElement).currentTime = 0;
          setPosition(0);
        }}
      />
      {peaks && (
        <Waveform
          peaks={peaks}
          bars={56}
          progress={known ? position / duration : 0}
          onSeek={(fraction) => {
            if (known && audio.current) audio.current.currentTime = fraction * duration;
          }}
        />
      )}
      <div class="transport">
        <button
          type="button"
          class="play"
          title={playing ? 'Pause' : 'Play'}
          aria-label={playing ? 'Pause' : 'Play'}
          onClick={() => (nowPlaying.value = playing ? null : id)}
        >
          {playing ? '❚❚' : '▶'}
        </button>
        <span class="time">{formatTime(playing || position > 0 ? position : duration)}</span>
      </div>
    </div>
  );
}

function VideoFrame({ item }: { item: MediaItem }) {
  const video = useRef<HTMLVideoElement>(null);
  const [duration, setDuration] = useState(NaN);
  const clip = useClip(item.id, video);
  return (
    <div class="media-frame video">
      <video
        ref={video}
        src={`${mediaSrc(item)}#t=0.5`}
        controls
        preload="metadata"
        onLoadedMetadata={(e) => setDuration((e.currentTarget as HTMLVideoElement).duration)}
        {...clip}
      />
      {Number.isFinite(duration) && duration > 0 && <span class="duration">{formatTime(duration)}</span>}
    </div>
  );
}

function TextFrame({ item }: { item: MediaItem }) {
  const text = useFileText(mediaSrc(item), item.size_bytes);
  return (
    <div class="media-frame text">
      {text === null ? <span class="muted">Reading…</span> : <pre class="media-text">{shownText(text)}</pre>}
    </div>
  );
}

export function MediaFrame({ item, title = '' }: { item: MediaItem | null | undefined; title?: string }) {
  if (!item) return <div class="media-frame empty muted">No media</div>;
  if (item.missing) return <div class="media-frame missing muted">File missing</div>;
  switch (item.kind) {
    case 'IMAGE':
      return imageIsDisplayable(item) ? <ImageFrame item={item} title={title} /> : <FileFrame item={item} />;
    case 'AUDIO':
      return <AudioFrame key={item.id} item={item} />;
    case 'VIDEO':
      return <VideoFrame key={item.id} item={item} />;
    case 'TEXT':
      return <TextFrame key={item.id} item={item} />;
    default:
      return <FileFrame item={item} />;
  }
}
