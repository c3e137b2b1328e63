// The page's client of the shell's command bridge: the only code of the page
// that touches the webview's globals.

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

interface BridgeHandler {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, BridgeHandler | undefined> };
    __kestrix_event?: (message: string) => void;
    __kestrix_reply?: (id: string, text: string) => void;
    __kestrix_reply_text?: (raw: string) => string | Promise<string>;
  }
}

export type EventCallback<T = unknown> = (event: { event: string; payload: T }) => void;
export type UnlistenFn = () => void;

function bridge(): BridgeHandler {
  const handler = window.webkit?.messageHandlers?.kestrix;
  if (!handler) throw new Error('The native shell is not available');
  return handler;
}

/** True when the page runs inside the program's own window. */
export function isShellPresent(): boolean {
  return typeof window !== 'undefined' && !!window.webkit?.messageHandlers?.kestrix;
}

// At start-up the page holds its calls until its first frame is on screen:
// replies that arrive before that frame would each re-render the page and
// push the frame back. Once released, the held calls go out in their order.
let held: (() => void)[] | null = null;
let releaseTimer: ReturnType<typeof setTimeout> | undefined;

/**
 * Holds every later call until `releaseHeldCalls`, or at the latest until
 * `maxMs` have passed (a window started hidden may draw no frame at all).
 */
export function holdCallsUntilFirstFrame(maxMs = 1000): void {
  if (held) return;
  held = [];
  releaseTimer = setTimeout(releaseHeldCalls, maxMs);
}

const releaseListeners = new Set<() => void>();

/** Sends the held calls and stops holding. */
export function releaseHeldCalls(): void {
  const waiting = held;
  held = null;
  clearTimeout(releaseTimer);
  waiting?.forEach((send) => send());
  releaseListeners.forEach((cb) => cb());
  releaseListeners.clear();
}

/** True once start-up calls are no longer held back. */
export function callsReleased(): boolean {
  return held === null;
}

/** Runs `cb` once calls are released (at once when they already are); returns a cancel function. */
export function onCallsReleased(cb: () => void): () => void {
  if (held === null) {
    cb();
    return () => {};
  }
  releaseListeners.add(cb);
  return () => releaseListeners.delete(cb);
}

async function call<T>(cmd: string, args: Record<string, unknown>, mayBeHeld: boolean): Promise<T> {
  if (mayBeHeld && held) await new Promise<void>((resolve) => held!.push(resolve));
  const handler = bridge();
  const id = `p${++lastCallId}`;
  const reply = waitForReply(id);
  handler
    .postMessage(JSON.stringify({ cmd, args, id }))
    .then(
      // The shell answers through `__kestrix_reply` and leaves the message's
      // own reply empty; a shell that answers on the message is heard too.
      (raw) => {
        if (typeof raw === 'string') void Promise.resolve(replyText(raw)).then((text) => deliverReply(id, text));
      },
      (e: unknown) => failReply(id, e),
    );
  return unwrap<T>(await reply);
}

// Replies come as calls of `window.__kestrix_reply(id, text)`: for a call of
// this client under the name it gave, and for a long reply to a message that
// named no call under a name the shell chose, which the message's own reply
// gives as {"deferred":"<id>"}. Either may arrive first, so each waits here
// for the other.
let lastCallId = 0;
const deferredTexts = new Map<string, string>();
const DEFERRED_TEXT_KEPT_MS = 60_000;
const deferredWaiters = new Map<string, { resolve: (text: string) => void; reject: (e: unknown) => void }>();

function waitForReply(id: string): Promise<string> {
  const text = deferredTexts.get(id);
  if (text !== undefined) {
    deferredTexts.delete(id);
    return Promise.resolve(text);
  }
  return new Promise((resolve, reject) => deferredWaiters.set(id, { resolve, reject }));
}

function failReply(id: string, e: unknown): void {
  const waiter = deferredWaiters.get(id);
  deferredWaiters.delete(id);
  waiter?.reject(e);
}

function deliverReply(id: string, text: string): void {
  const waiter = deferredWaiters.get(id);
  if (waiter) {
    deferredWaiters.delete(id);
    waiter.resolve(text);
  } else {
    // Its reply follows at once; one that never comes (the reply of a call
    // made before the page was reloaded) does not keep the text for good.
    deferredTexts.set(id, text);
    setTimeout(() => deferredTexts.delete(id), DEFERRED_TEXT_KEPT_MS);
  }
}

if (typeof window !== 'undefined') {
  window.__kestrix_reply = deliverReply;
  // For a driver that posts messages itself (the end-to-end tests).
  window.__kestrix_reply_text = replyText;
}

/** The reply's envelope text, once its long text has come when the reply names one. */
export function replyText(raw: string): string | Promise<string> {
  if (!raw.startsWith('{"deferred":')) return raw;
  return waitForReply((JSON.parse(raw) as { deferred: string }).deferred);
}

/**
 * Calls a command of the native side with JSON arguments. Resolves with the
 * command's JSON value; rejects with the error text the native side gives.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>(cmd, args, true);
}

function unwrap<T>(raw: string): T {
  const reply = JSON.parse(raw) as Envelope;
  if (!reply.ok) throw reply.error;
  return reply.value as T;
}

const listeners = new Map<string, Set<EventCallback>>();

function dispatch(message: string): void {
  let parsed: { event: string; payload: unknown };
  try {
    parsed = JSON.parse(message);
  } catch {
    return;
  }
  const set = listeners.get(parsed.event);
  if (!set) return;
  // A copy, so a handler that unlistens does not disturb this delivery.
  for (const cb of [...set]) {
    try {
      cb(parsed);
    } catch (e) {
      console.error('[event] listener failed:', e);
    }
  }
}

if (typeof window !== 'undefined') window.__kestrix_event = dispatch;

/** Subscribes to an event from the native side; resolves to its unlisten function. */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const cb = handler as EventCallback;
  set.add(cb);
  return () => unlisten(event, cb);
}

export function unlisten(event: string, handler: EventCallback): void {
  const set = listeners.get(event);
  if (!set) return;
  set.delete(handler);
  if (set.size === 0) listeners.delete(event);
}

/** Sends an event to every window of the program, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return call('plugin:event|emit', { event, payload: payload ?? null }, true);
}

/** `emit` that is never held back: for the start-up mark itself. */
export function emitNow(event: string, payload?: unknown): Promise<void> {
  return call('plugin:event|emit', { event, payload: payload ?? null }, false);
}

/** Test hook: delivers a native event message as the shell would. */
export const __dispatchForTests = dispatch;
