// The Files panel beside the main screen.
export function Aside() {
  return null;
}
