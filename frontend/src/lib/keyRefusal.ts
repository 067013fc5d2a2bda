// Whether the backend has refused this page's key. A tab opened without the hand-over (a new tab, a
// bookmark) has no key at all, and one left open across a restart holds a key the program no longer
// uses; either way every keyed call fails the same way, and the page says so instead of showing
// switches and lists it could never read. Nothing clears it but a reload with a key.

type Listener = () => void;

let refused = false;
const listeners = new Set<Listener>();

export function noteKeyRefused(): void {
  if (refused) return;
  refused = true;
  for (const fn of listeners) fn();
}

export const keyRefused = () => refused;

export function onKeyRefused(fn: Listener): () => void {
  listeners.add(fn);
  return () => void listeners.delete(fn);
}
