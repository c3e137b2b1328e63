// The bridge client against a stand-in for the webview's message handler
// that answers in the shell's wire format.
import { afterEach, describe, expect, it, vi } from 'vitest';

type Handler = (message: string) => Promise<string>;

function installBridge(handler: Handler) {
  (globalThis as any).window = globalThis;
  (globalThis as any).webkit = { messageHandlers: { kestrix: { postMessage: handler } } };
}

describe('platform bridge client', () => {
  afterEach(() => {
    delete (globalThis as any).webkit;
    vi.resetModules();
  });

  it('sends {cmd,args,id} as JSON and unwraps values and error texts', async () => {
    const sent: unknown[] = [];
    installBridge(async (m) => {
      const msg = JSON.parse(m);
      sent.push(msg);
      return msg.cmd === 'greet'
        ? JSON.stringify({ ok: true, value: `Hello, ${msg.args.name}!` })
        : JSON.stringify({ ok: false, error: `command ${msg.cmd} not found` });
    });
    const { invoke } = await import('./core');
    await expect(invoke('greet', { name: 'Ada' })).resolves.toBe('Hello, Ada!');
    await expect(invoke('Greet')).rejects.toBe('command Greet not found');
    expect(sent).toEqual([
      { cmd: 'greet', args: { name: 'Ada' }, id: 'p1' },
      { cmd: 'Greet', args: {}, id: 'p2' },
    ]);
  });

  it('takes the reply the shell delivers under the call\'s own name, before or after the empty message reply', async () => {
    installBridge(async (m) => {
      const { cmd, id } = JSON.parse(m);
      const envelope = JSON.stringify(cmd === 'fails' ? { ok: false, error: 'no such model' } : { ok: true, value: `${cmd}:${id}` });
      if (cmd === 'early') (globalThis as any).__kestrix_reply(id, envelope);
      else setTimeout(() => (globalThis as any).__kestrix_reply(id, envelope), 10);
      return undefined as unknown as string;
    });
    const { invoke } = await import('./core');
    // Out of order on purpose: the later call's reply comes first.
    const late = invoke('late');
    await expect(invoke('early')).resolves.toBe('early:p2');
    await expect(late).resolves.toBe('late:p1');
    await expect(invoke('fails')).rejects.toBe('no such model');
  });

  it('rejects a call whose message the webview refuses', async () => {
    installBridge(() => Promise.reject(new Error('handler gone')));
    const { invoke } = await import('./core');
    await expect(invoke('greet')).rejects.toThrow('handler gone');
  });

  it('matches a long reply delivered apart with the message reply that names it, in either order', async () => {
    const long = 'x'.repeat(100_000);
    let n = 0;
    installBridge(async () => {
      const id = String(++n);
      const envelope = JSON.stringify({ ok: true, value: `${long}${id}` });
      // The first reply's text comes before its message reply, the second's after.
      if (id === '1') (globalThis as any).__kestrix_reply(id, envelope);
      else setTimeout(() => (globalThis as any).__kestrix_reply(id, envelope), 10);
      return JSON.stringify({ deferred: id });
    });
    const { invoke } = await import('./core');
    await expect(invoke('first')).resolves.toBe(`${long}1`);
    await expect(invoke('second')).resolves.toBe(`${long}2`);
  });

  it('fails clearly outside the program window', async () => {
    (globalThis as any).window = globalThis;
    const { invoke, isShellPresent } = await import('./core');
    expect(isShellPresent()).toBe(false);
    await expect(invoke('greet', { name: 'x' })).rejects.toThrow('The native shell is not available');
  });

  it('delivers events to their listeners until unlistened, ignoring garbage', async () => {
    (globalThis as any).window = globalThis;
    const { listen, __dispatchForTests: deliver } = await import('./core');
    const got: unknown[] = [];
    const other: unknown[] = [];
    const stop = await listen('stream-data-1', (e) => got.push(e.payload));
    await listen('stream-data-2', (e) => other.push(e.payload));
    deliver(JSON.stringify({ event: 'stream-data-1', payload: 'a' }));
    deliver('not json');
    stop();
    deliver(JSON.stringify({ event: 'stream-data-1', payload: 'b' }));
    deliver(JSON.stringify({ event: 'stream-data-2', payload: 'c' }));
    expect(got).toEqual(['a']);
    expect(other).toEqual(['c']);
  });

  it('holds calls made before the first frame and sends them in order once released', async () => {
    const sent: string[] = [];
    installBridge(async (m) => {
      const msg = JSON.parse(m);
      sent.push(msg.cmd === 'plugin:event|emit' ? `emit:${msg.args.event}` : msg.cmd);
      return JSON.stringify({ ok: true, value: msg.cmd });
    });
    const { invoke, emitNow, holdCallsUntilFirstFrame, releaseHeldCalls, onCallsReleased, callsReleased } = await import('./core');
    holdCallsUntilFirstFrame();
    const released = vi.fn();
    onCallsReleased(released);
    const first = invoke('plugin:store|load');
    const second = invoke('plugin:sql|select');
    await emitNow('kestrix://first-render', {});
    await Promise.resolve();
    // Only the start-up mark went out; the held calls wait for the frame.
    expect(sent).toEqual(['emit:kestrix://first-render']);
    expect(callsReleased()).toBe(false);
    releaseHeldCalls();
    await expect(Promise.all([first, second])).resolves.toEqual(['plugin:store|load', 'plugin:sql|select']);
    expect(sent).toEqual(['emit:kestrix://first-render', 'plugin:store|load', 'plugin:sql|select']);
    expect(released).toHaveBeenCalledOnce();
    // Released for good: later calls go out at once, later listeners run at once.
    await invoke('greet');
    expect(sent.at(-1)).toBe('greet');
    const late = vi.fn();
    onCallsReleased(late);
    expect(late).toHaveBeenCalledOnce();
  });

  it('releases held calls by itself when no frame comes (a window started hidden)', async () => {
    vi.useFakeTimers();
    try {
      installBridge(async (m) => JSON.stringify({ ok: true, value: JSON.parse(m).cmd }));
      const { invoke, holdCallsUntilFirstFrame } = await import('./core');
      holdCallsUntilFirstFrame(1000);
      const call = invoke('plugin:store|load');
      await vi.advanceTimersByTimeAsync(999);
      let done = false;
      void call.then(() => (done = true));
      await Promise.resolve();
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await expect(call).resolves.toBe('plugin:store|load');
    } finally {
      vi.useRealTimers();
    }
  });
});
