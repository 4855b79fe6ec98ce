// The parts a settings page is made of: a titled section and a text field
// that sends on leaving it.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { Help } from './help';

export function Section(props: { title: string; help?: [string, ComponentChildren]; note?: ComponentChildren; children: ComponentChildren }) {
  return (
    <section class="setting">
      <h2>
        {props.title}
        {props.help && <Help label={props.help[0]}>{props.help[1]}</Help>}
      </h2>
      <div class="setting-controls">{props.children}</div>
      {props.note && <p class="setting-note">{props.note}</p>}
    </section>
  );
}

/** A text field that sends its trimmed text when it loses focus; Enter leaves it. */
export function BlurField(props: { initial: string; placeholder?: string; maxLength?: number; label: string; onSend(text: string): void }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (field.current) field.current.value = props.initial;
  }, []);
  return (
    <input
      ref={field}
      type="text"
      aria-label={props.label}
      placeholder={props.placeholder}
      maxLength={props.maxLength}
      onKeyDown={(event) => event.key === 'Enter' && (event.target as HTMLInputElement).blur()}
      onBlur={(event) => {
        const text = (event.target as HTMLInputElement).value.trim();
        if (text) props.onSend(text);
      }}
    />
  );
}
