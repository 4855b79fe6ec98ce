// The Connect screen: one switch between hosting and joining. The side is
// kept for the window's life, so judging left running is what comes back.
import { signal } from '@preact/signals';
import { tab } from '../../state';
import { Host } from './Host';
import { Join } from './Join';
import { connected } from './session';
import './connect.css';

export const side = signal<'host' | 'join'>('host');

/** Whether the judging screen of a joined session is what the window shows. */
export const judgingOnScreen = (): boolean => tab.value === 'connect' && side.value === 'join' && connected.value !== null;

/** The Join side, reached from anywhere, a workspace without decisions included. */
export function toJoin(): void {
  side.value = 'join';
  tab.value = 'connect';
}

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
