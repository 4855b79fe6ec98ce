// The Connect screen: one switch between hosting and joining. The side is
// kept for the window's life, so judging left running is what comes back.
import { signal } from '@preact/signals';
import { Host } from './Host';
import { Join } from './Join';
import './connect.css';

export const side = signal<'host' | 'join'>('host');

export function Connect() {
  return (
    <section class="connect">
      <div class="connect-switch" role="group" aria-label="Host or join">
        {(
          [
            ['host', 'Host'],
            ['join', 'Join'],
          ] as const
        ).map(([name, label]) => (
          <button
            key={name}
            type="button"
            class={side.value === name ? 'current' : undefined}
            aria-pressed={side.value === name}
            onClick={() => (side.value = name)}
          >
            {label}
          </button>
        ))}
      </div>
      {side.value === 'host' ? <Host /> : <Join />}
    </section>
  );
}
