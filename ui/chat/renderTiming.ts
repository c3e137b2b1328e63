// Marks for the chat benchmark: the time from a streamed update's render
// request to the message list's commit. Inert unless the benchmark installs
// its sink on the window.
interface TimingSink {
  requested: number | null;
  samples: number[];
}

const sink = (): TimingSink | undefined => (window as unknown as { __kestrixChatTiming?: TimingSink }).__kestrixChatTiming;

export function markUpdateRequested(): void {
  const s = sink();
  if (s && s.requested === null) s.requested = performance.now();
}

export function markUpdateCommitted(): void {
  const s = sink();
  if (s && s.requested !== null) {
    s.samples.push(performance.now() - s.requested);
    s.requested = null;
  }
}
