// Marks for the chat benchmark: the time from a streamed update's render
// request to the message list's commit, the part of it React spends
// rendering, and how often each chat component renders. Inert unless the
// benchmark installs its sink on the window.
interface TimingSink {
  requested: number | null;
  samples: number[];
  renderStart?: number | null;
  renders?: number[];
  counts?: Record<string, number>;
  /** When set, each commit forces style and layout at once and records their time. */
  layouts?: number[];
}

const sink = (): TimingSink | undefined => (window as unknown as { __kestrixChatTiming?: TimingSink }).__kestrixChatTiming;

export function markUpdateRequested(): void {
  const s = sink();
  if (s && s.requested === null) s.requested = performance.now();
}

/** Called where a render of the chat page begins. */
export function markRenderStarted(): void {
  const s = sink();
  if (s && s.renderStart == null) s.renderStart = performance.now();
}

/** Counts a render of a named component while the benchmark watches. */
export function countRender(name: string): void {
  const s = sink();
  if (s?.counts) s.counts[name] = (s.counts[name] ?? 0) + 1;
}

export function markUpdateCommitted(): void {
  const s = sink();
  if (!s) return;
  if (s.requested !== null) {
    s.samples.push(performance.now() - s.requested);
    s.requested = null;
  }
  if (s.layouts) {
    const t0 = performance.now();
    void document.body.offsetHeight;
    s.layouts.push(performance.now() - t0);
  }
}

/** Called when the render that `markRenderStarted` saw begin is committed. */
export function markRenderCommitted(): void {
  const s = sink();
  if (s?.renderStart != null) {
    s.renders?.push(performance.now() - s.renderStart);
    s.renderStart = null;
  }
}
