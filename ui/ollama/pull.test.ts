// Pulls and the download task registry: progress, speed, retries with
// back-off, recovery, and the server's own errors.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { freshPlatform, settle } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { DownloadTaskRegistry, type DownloadTask } from './downloadTasks';
import { OllamaService } from './OllamaService';

let fake: FakeOllama;
let p: PlatformDouble;
const service = OllamaService.getInstance();
const registry = DownloadTaskRegistry.getInstance();
let waits: number[];

beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.control.reset();
  fake.control.usePreset('empty');
  p = freshPlatform();
  service.updateHost(fake.url);
  for (const t of registry.getTasks()) registry.removeTask(t.id);
  // The back-off waits are recorded, not slept.
  waits = [];
  vi.spyOn(service, 'sleep').mockImplementation(async (ms) => void waits.push(ms));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

const onlyTask = (): DownloadTask => {
  const tasks = registry.getTasks();
  expect(tasks).toHaveLength(1);
  return tasks[0];
};

describe('pullModel', () => {
  it('pulls with progress and completes the task once', async () => {
    const seen: DownloadTask[] = [];
    const listener = (tasks: DownloadTask[]) => seen.push({ ...tasks[0] });
    registry.addListener(listener);
    await service.pullModel('qwen3:0.6b');
    registry.removeListener(listener);
    const task = onlyTask();
    expect(task).toMatchObject({ modelName: 'qwen3:0.6b', status: 'completed', progress: 100, speed: 0 });
    expect(task.error).toBeUndefined();
    expect(task.completedAt).toBeGreaterThanOrEqual(task.createdAt);
    expect(seen.some((t) => t.status === 'downloading' && t.progress > 0 && t.progress < 100 && t.total! > 0)).toBe(true);
    registry.updateTask(task.id, { status: 'completed' });
    expect(registry.getTask(task.id)!.completedAt).toBe(task.completedAt);
    expect(waits).toEqual([]);
    expect((await service.getLocalModels()).map((m) => m.name)).toEqual(['qwen3:0.6b']);
  });

  it('completes with its final "success" line even when the connection then breaks: one request', async () => {
    // A cut that never comes within the reply fires after its last line.
    fake.control.fail({ path: '/api/pull', mode: 'cut', afterLines: 1_000_000 });
    await service.pullModel('all-minilm');
    expect(onlyTask()).toMatchObject({ status: 'completed', progress: 100 });
    expect([waits, fake.control.state().requests['/api/pull']]).toEqual([[], 1]);
  });

  it('ends an unknown name at once as an error with the server text', async () => {
    await expect(service.pullModel('no-such-model')).rejects.toThrow('pull model manifest: file does not exist');
    expect(onlyTask()).toMatchObject({ status: 'error', error: 'pull model manifest: file does not exist', speed: 0 });
    expect(p.callsOf('fetch_stream_request')).toHaveLength(1);
    expect(waits).toEqual([]);
  });

  it('ends after four attempts when the server always cuts the stream early: no new bytes, no recovery', async () => {
    const log = vi.spyOn(console, 'log');
    fake.control.fail({ path: '/api/pull', mode: 'cut', afterLines: 4, count: 20 });
    await expect(service.pullModel('all-minilm')).rejects.toThrow('Stream error');
    expect(p.callsOf('fetch_stream_request')).toHaveLength(4);
    expect(waits).toEqual([1000, 2000, 4000]);
    expect(onlyTask()).toMatchObject({ status: 'error' });
    expect(log.mock.calls.some(([line]) => String(line).startsWith('Connection recovered'))).toBe(false);
  });

  it('keeps a pull whose server is silent for 75 s after its first line as one request, with the wait shown; stops at once on the signal', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    fake.control.fail({ path: '/api/pull', mode: 'pause', afterLines: 1, pauseMs: 75_000 });
    let done = false;
    const pulling = service.pullModel('all-minilm').then(() => (done = true));
    await vi.waitFor(() => expect(fake.control.state().open).toEqual({ '/api/pull': 1 }));
    await vi.advanceTimersByTimeAsync(74_000);
    expect(done).toBe(false);
    // The card counts the silence from the first line.
    expect(Date.now() - onlyTask().lastLineAt!).toBeGreaterThanOrEqual(74_000);
    await vi.advanceTimersByTimeAsync(1_000);
    vi.useRealTimers();
    await pulling;
    expect(onlyTask()).toMatchObject({ status: 'completed', progress: 100 });
    expect(onlyTask().error).toBeUndefined();
    expect([waits, p.callsOf('fetch_stream_request').length, fake.control.state().requests['/api/pull']]).toEqual([[], 1, 1]);

    for (const t of registry.getTasks()) registry.removeTask(t.id);
    fake.control.fail({ path: '/api/pull', mode: 'hang' });
    const controller = new AbortController();
    const stopped = service.pullModel('all-minilm', controller.signal);
    await settle();
    controller.abort();
    await expect(stopped).rejects.toMatchObject({ name: 'AbortError' });
    expect(onlyTask()).toMatchObject({ status: 'error', error: 'Download stopped' });
  });

  it('retries a connection cut mid-pull and completes, keeping the last error', async () => {
    fake.control.fail({ path: '/api/pull', mode: 'cut', afterLines: 3, midLine: true });
    await service.pullModel('smollm2:135m');
    expect(onlyTask()).toMatchObject({ status: 'completed', progress: 100, error: 'Stream error: error decoding response body' });
    expect(waits).toEqual([1000]);
  });

  it('backs off 1, 2, 4 s between refused attempts; new bytes in between restart the count', async () => {
    fake.control.fail(
      { path: '/api/pull', mode: 'refuse', count: 2 },
      { path: '/api/pull', mode: 'cut', afterLines: 3 },
      { path: '/api/pull', mode: 'refuse', count: 3 },
    );
    const pulling = service.pullModel('all-minilm');
    await expect(pulling).rejects.toThrow(`Stream error: Failed to connect: error sending request for url (${fake.url}/api/pull)`);
    expect(waits).toEqual([1000, 2000, 1000, 2000, 4000]);
    expect(p.callsOf('fetch_stream_request')).toHaveLength(6);
    expect(onlyTask()).toMatchObject({ status: 'error', speed: 0 });
  });

  it('samples speed at most once a second, keeps a positive speed, and shows processing', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    p.handle('fetch_stream_request', () => null);
    const pulling = service.pullModel('big');
    await settle();
    const id = p.callsOf('fetch_stream_request')[0].request.stream_id;
    const line = (value: object) => p.emit(`stream-data-${id}`, JSON.stringify(value));
    const step = async (ms: number, value: object) => {
      vi.advanceTimersByTime(ms);
      line(value);
      await settle();
      return { ...onlyTask() };
    };
    p.emit(`stream-start-${id}`, { status: 200, headers: {}, url: '' });
    await settle();
    expect(await step(0, { status: 'pulling manifest' })).toMatchObject({ progress: 0, status: 'downloading' });
    expect(await step(0, { status: 'pulling a', total: 1000 })).toMatchObject({ progress: 0 });
    expect(await step(0, { status: 'pulling a', total: 1000, completed: 0 })).toMatchObject({ progress: 0 });
    expect(await step(500, { status: 'pulling a', total: 1000, completed: 104 })).toMatchObject({ progress: 10, speed: 0, completed: 104 });
    expect(await step(700, { status: 'pulling a', total: 1000, completed: 700 })).toMatchObject({ progress: 70, speed: 583 });
    expect(await step(400, { status: 'pulling a', total: 1000, completed: 1000 })).toMatchObject({ progress: 100, speed: 583 });
    // The next layer starts its own byte counts: the sample is negative, the speed stays.
    expect(await step(1100, { status: 'pulling b', total: 500, completed: 50 })).toMatchObject({ progress: 10, total: 500, speed: 583 });
    expect(await step(0, { status: 'processing' })).toMatchObject({ status: 'processing', progress: 100, speed: 0 });
    p.emit(`stream-end-${id}`, null);
    await pulling;
    expect(onlyTask()).toMatchObject({ status: 'completed', progress: 100, speed: 0 });
  });
});

describe('DownloadTaskRegistry', () => {
  it('adds, merges, counts, clears history and ignores unknown ids', () => {
    const listener = vi.fn();
    registry.addListener(listener);
    const a = registry.addTask('a');
    const b = registry.addTask('b');
    const c = registry.addTask('c');
    registry.updateTask(a, { status: 'completed', progress: 100 });
    registry.updateTask(b, { status: 'error', error: 'x' });
    registry.updateTask(c, { status: 'processing' });
    expect(registry.getActiveCount()).toBe(1);
    listener.mockClear();
    registry.updateTask('nope', { status: 'completed' });
    expect(listener).not.toHaveBeenCalled();
    registry.updateTask(b, { progress: 5 });
    expect(registry.getTask(b)).toMatchObject({ status: 'error', error: 'x', progress: 5 });
    registry.clearHistory();
    expect(registry.getTasks().map((t) => t.modelName)).toEqual(['c']);
    expect(listener).toHaveBeenLastCalledWith([expect.objectContaining({ id: c })]);
    registry.removeListener(listener);
  });
});

describe('pulls and servers', () => {
  let other: FakeOllama;
  beforeAll(async () => {
    other = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
  });
  afterAll(() => other.close());

  it('every attempt goes to the server the pull started on, which its task names, whatever is selected later', async () => {
    fake.control.set({ pullStepMs: 30 });
    fake.control.fail({ path: '/api/pull', mode: 'cut', afterLines: 3 });
    service.updateHost(fake.url, undefined, undefined, undefined, 'First');
    const pulling = service.pullModel('all-minilm');
    service.updateHost(other.url, undefined, undefined, undefined, 'Second');
    await pulling;
    expect(fake.control.state().requests['/api/pull']).toBe(2);
    expect(other.control.state().requests['/api/pull']).toBeUndefined();
    expect(onlyTask()).toMatchObject({ status: 'completed', server: 'First', serverUrl: fake.url, retrying: false });
    // A retry of the finished task goes there too, in a new task.
    const again = service.retryPull(onlyTask().id);
    await again;
    expect(fake.control.state().requests['/api/pull']).toBe(3);
    expect(onlyTask()).toMatchObject({ status: 'completed', server: 'First' });
  });

  it('marks the task as retrying between attempts', async () => {
    fake.control.fail({ path: '/api/pull', mode: 'refuse' });
    const seen: DownloadTask[] = [];
    const listener = (tasks: DownloadTask[]) => seen.push({ ...tasks[0] });
    registry.addListener(listener);
    await service.pullModel('all-minilm');
    registry.removeListener(listener);
    expect(seen.some((t) => t.retrying === true && t.attempt === 2 && t.status === 'downloading' && !!t.error)).toBe(true);
    expect(onlyTask()).toMatchObject({ status: 'completed', retrying: false });
  });

  it('a second pull of a model being pulled from the same server joins it; another server gets its own', async () => {
    fake.control.set({ pullStepMs: 20 });
    const first = service.pullModel('all-minilm');
    const second = service.pullModel('all-minilm');
    expect(second).toBe(first);
    service.updateHost(other.url);
    const elsewhere = service.pullModel('all-minilm');
    expect(elsewhere).not.toBe(first);
    await Promise.all([first, elsewhere]);
    expect(registry.getTasks()).toHaveLength(2);
    expect(fake.control.state().requests['/api/pull']).toBe(1);
    // Once it ended, the same pull starts anew.
    service.updateHost(fake.url);
    await service.pullModel('all-minilm');
    expect(registry.getTasks()).toHaveLength(3);
  });

  it('Cancel stops the pull and ends its request; the task says it was cancelled', async () => {
    let closed = false;
    const server = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      res.write(`${JSON.stringify({ status: 'pulling abc', digest: 'sha256:abc', total: 1000, completed: 10 })}\n`);
      req.on('close', () => (closed = true));
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    try {
      service.updateHost(`http://127.0.0.1:${(server.address() as AddressInfo).port}`);
      const pulling = service.pullModel('big');
      await vi.waitFor(() => expect(onlyTask().progress).toBe(1));
      expect(service.cancelPull(onlyTask().id)).toBe(true);
      await expect(pulling).rejects.toMatchObject({ name: 'AbortError' });
      expect(onlyTask()).toMatchObject({ status: 'error', cancelled: true, speed: 0 });
      await vi.waitFor(() => expect(closed).toBe(true));
      expect(p.callsOf('cancel_stream_request')).toHaveLength(1);
      expect(service.cancelPull(onlyTask().id)).toBe(false);
    } finally {
      server.close();
    }
  });
});
