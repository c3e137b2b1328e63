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

/**
 * Calls a command of the native side with JSON arguments. Resolves with the
 * command's JSON value; rejects with the error text the native side gives.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const raw = await bridge().postMessage(JSON.stringify({ cmd, args }));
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
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Test hook: delivers a native event message as the shell would. */
export const __dispatchForTests = dispatch;
