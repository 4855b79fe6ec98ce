// What opening a side's file does, and has done, to the comparison on screen.
import { Help } from '../../shared/help';

export function InPlaceNotice({ revealed, blindOn, canOpen }: { revealed: boolean; blindOn: boolean; canOpen: boolean }) {
  if (!revealed && !(blindOn && canOpen)) return null;
  const [heading, line] = !revealed
    ? ['Opening a file ends blind for this comparison.', "The name is in the other application's title bar, and that window is not ours to redact."]
    : blindOn
      ? ['Blind ended for this comparison.', 'Both names are back, and this answer will be recorded as judged in place.']
      : ['Judged in place.', 'This answer rests on what you saw in the other application, which Kestrabel cannot show anybody later.'];
  return (
    <div class={revealed ? 'ab-notice opened' : 'ab-notice'} role="status">
      <p>
        <strong>{heading}</strong>
        <Help label="What opening a file does to this comparison">
          <p>
            Kestrabel asks your operating system to open the file with whatever application is registered for it, exactly as
            double-clicking it would. It does not read the format, move the window or watch what you do there.
          </p>
          <p>
            The answer is recorded as judged in place, because what you based it on left with that window: everything else
            here can be traced back to evidence Kestrabel still holds and can show you, and this cannot. It counts for exactly
            as much as any other answer.
          </p>
          {blindOn && (
            <p>
              Blind mode also ends, for this comparison only, because the filename appears in the other application's title bar
              and that is outside anything Kestrabel controls. Both names come back rather than one, since knowing half a pair is
              a worse place to judge from than knowing all of it or none. The next comparison follows your Start blind setting.
            </p>
          )}
        </Help>
      </p>
      <p class="muted">{line}</p>
    </div>
  );
}
