// The streamed chat: think sections, live and final token statistics,
// retries, aborts and the server's errors.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { shortReply, thinkingText } from '../../tools/fake-ollama/replies';
import { freshPlatform, settle } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { OllamaService } from './OllamaService';
import { estimateTokens } from './tokenStats';
import type { ChatMessage } from '../db';
import type { ChatUpdate, TokenStats } from './types';

let fake: FakeOllama;
let p: PlatformDouble;
const service = OllamaService.getInstance();
const params = { temperature: 0.8, top_p: 0.9, top_k: 40 };
let waits: number[];

beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.control.reset();
  p = freshPlatform();
  service.updateHost(fake.url);
  waits = [];
  vi.spyOn(service, 'sleep').mockImplementation(async (ms) => void waits.push(ms));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

const user = (content: string): ChatMessage[] => [{ id: 'm1', role: 'user', content }];

async function chat(model: string, content: string, think?: boolean) {
  const updates: ChatUpdate[] = [];
  await service.streamChat(model, user(content), (u) => updates.push(u), params, undefined, think);
  return updates;
}

/** A chat whose stream events the test sends itself. */
async function manualChat(signal?: AbortSignal) {
  p.handle('fetch_stream_request', () => null);
  const updates: ChatUpdate[] = [];
  const done = service.streamChat('m', user('q'), (u) => updates.push(u), params, signal);
  await settle();
  const id = p.callsOf('fetch_stream_request').at(-1).request.stream_id;
  p.emit(`stream-start-${id}`, { status: 200, headers: {}, url: '' });
  await settle();
  const send = async (chunk: object) => {
    p.emit(`stream-data-${id}`, JSON.stringify(chunk));
    await settle();
  };
  const end = () => p.emit(`stream-end-${id}`, null);
  /** Chunks that arrive together: one data event of several lines, as the relay sends them. */
  const sendTogether = async (...chunks: object[]) => {
    p.emit(`stream-data-${id}`, chunks.map((c) => JSON.stringify(c)).join('\n'));
    await settle();
  };
  return { updates, done, send, sendTogether, end };
}

const content = (text: string) => ({ message: { role: 'assistant', content: text } });
const thinking = (text: string) => ({ message: { role: 'assistant', content: '', thinking: text } });

describe('streamChat', () => {
  it('streams a thinking model: the think section, then the answer, then the exact rate', async () => {
    const updates = await chat('qwen3:8b', 'hello', true);
    const finalText = `<think>${thinkingText('hello')}</think>\n${shortReply('hello')}`;
    expect(updates.at(-1)!.content).toBe(finalText);
    expect(updates.at(-1)!.tokenStats).toMatchObject({ isRealTime: false, tokensPerSecond: 5000, instantTokensPerSecond: 5000 });
    const firstAnswer = updates.findIndex((u) => u.content.includes('</think>'));
    expect(firstAnswer).toBeGreaterThan(1);
    expect(updates.slice(0, firstAnswer).every((u) => u.content.startsWith('<think>') && !u.tokenStats)).toBe(true);
    for (let i = 1; i < updates.length; i++) expect(updates[i].content.startsWith(updates[i - 1].content)).toBe(true);
    const body = JSON.parse(p.callsOf('fetch_stream_request')[0].request.body);
    expect(body).toEqual({ model: 'qwen3:8b', messages: [{ role: 'user', content: 'hello' }], stream: true, options: params, think: true });
  });

  it('keeps think tags out of a plain answer and leaves `think` out unless given', async () => {
    const updates = await chat('llama3.2:latest', 'hi');
    expect(updates.at(-1)!.content).toBe(shortReply('hi'));
    expect(JSON.parse(p.callsOf('fetch_stream_request')[0].request.body)).not.toHaveProperty('think');
    await chat('qwen3:8b', 'hi', false);
    expect(JSON.parse(p.callsOf('fetch_stream_request')[1].request.body).think).toBe(false);
  });

  it('builds the think section chunk by chunk and closes one that never got an answer', async () => {
    const a = await manualChat();
    await a.send(thinking('A'));
    await a.send(thinking('B'));
    await a.send(content('C'));
    await a.send({ done: true, eval_count: 10, eval_duration: 2e9 });
    a.end();
    await a.done;
    expect(a.updates.map((u) => u.content)).toEqual(['<think>A', '<think>AB', '<think>AB</think>\nC', '<think>AB</think>\nC']);
    expect(a.updates.at(-1)!.tokenStats).toMatchObject({ totalTokens: 10, tokensPerSecond: 5, promptTokens: 0, totalDuration: 0 });

    // One chunk with the last thinking and the first answer text keeps both.
    const both = await manualChat();
    await both.send(thinking('A'));
    await both.send({ message: { role: 'assistant', thinking: 'B', content: 'C' } });
    await both.send(content('D'));
    both.end();
    await both.done;
    expect(both.updates.map((u) => u.content)).toEqual(['<think>A', '<think>AB</think>\nC', '<think>AB</think>\nCD']);

    // Chunks that arrive together give one update with all their text; an
    // error line among them ends the answer after the text before it.
    const together = await manualChat();
    await together.sendTogether(thinking('A'), thinking('B'), content('C'), content('D'));
    await together.sendTogether(content('E'), { done: true, eval_count: 5, eval_duration: 1e9 });
    together.end();
    await together.done;
    expect(together.updates.map((u) => u.content)).toEqual(['<think>AB</think>\nCD', '<think>AB</think>\nCDE']);
    expect(together.updates.at(-1)!.tokenStats).toMatchObject({ totalTokens: 5, tokensPerSecond: 5 });
    const failing = await manualChat();
    const failure = failing.done.then(() => null, (e: Error) => e.message);
    await failing.sendTogether(content('A'), content('B'), { error: 'model ran out of memory' }, content('C'));
    expect(await failure).toBe('model ran out of memory');
    expect(failing.updates.map((u) => u.content)).toEqual(['AB']);

    const b = await manualChat();
    await b.send(thinking('only'));
    await b.send({ done: true });
    b.end();
    await b.done;
    expect(b.updates.at(-1)).toEqual({ content: '<think>only</think>' });
  });

  it('sends only the role, content and a user message’s images', async () => {
    const messages: ChatMessage[] = [
      { id: 's', role: 'system', content: 'be brief', images: ['x'] },
      { id: 'u', role: 'user', content: 'look', images: ['aW1n'] },
      { id: 'v', role: 'user', content: 'plain', images: [] },
    ];
    await service.streamChat('gemma3:4b', messages, () => {}, params);
    expect(JSON.parse(p.callsOf('fetch_stream_request')[0].request.body).messages).toEqual([
      { role: 'system', content: 'be brief' },
      { role: 'user', content: 'look', images: ['aW1n'] },
      { role: 'user', content: 'plain' },
    ]);
  });

  it('reports the live rate from the first token on, within a tenth of the real rate, at most once a second', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const c = await manualChat();
    // Three seconds pass while the model loads and reads the prompt.
    vi.advanceTimersByTime(3000);
    const reports: [number, TokenStats][] = [];
    const token = async (i: number, chunk: object) => {
      await c.send(chunk);
      const stats = c.updates.at(-1)!.tokenStats;
      if (stats) reports.push([i, stats]);
    };
    // 25 tokens a second, thinking first, each token a long word (far more
    // than four characters a token).
    for (let i = 0; i <= 75; i++) {
      if (i > 0) vi.advanceTimersByTime(40);
      await token(i, i < 10 ? thinking(' considering') : content(' extraordinarily'));
    }
    expect(reports.map(([i]) => i)).toEqual([25, 50, 75]);
    for (const [i, stats] of reports) {
      expect(stats).toMatchObject({ isRealTime: true, totalTokens: i + 1, promptTokens: 0 });
      expect(stats.tokensPerSecond).toBeGreaterThanOrEqual(23);
      expect(stats.tokensPerSecond).toBeLessThanOrEqual(27);
      expect(stats.avgTokensPerSecond).toBe(stats.tokensPerSecond);
      expect(stats.instantTokensPerSecond).toBe(25);
    }
    c.end();
    await c.done;
  });

  it('estimates tokens from CJK ideographs and other characters', () => {
    expect(estimateTokens('一二三四五六七八' + 'a'.repeat(40))).toBe(18);
    expect(estimateTokens('')).toBe(0);
  });

  it('stops quietly on abort, sending nothing more', async () => {
    const controller = new AbortController();
    const c = await manualChat(controller.signal);
    await c.send(content('one'));
    controller.abort();
    await c.send(content('two'));
    await expect(c.done).resolves.toBeUndefined();
    expect(c.updates.map((u) => u.content)).toEqual(['one']);
  });

  it('stops at once on abort while the server sends nothing', async () => {
    const controller = new AbortController();
    const c = await manualChat(controller.signal);
    await c.send(content('one'));
    controller.abort();
    await expect(c.done).resolves.toBeUndefined();
    expect(c.updates.map((u) => u.content)).toEqual(['one']);
  });

  it('keeps a silent stream for as long as the server holds it: minutes before the first line, or between lines', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    fake.control.fail(
      { path: '/api/chat', mode: 'pause', pauseMs: 6 * 60_000 },
      { path: '/api/chat', mode: 'pause', afterLines: 2, pauseMs: 75_000 },
    );
    let outcome: unknown = 'running';
    const late = chat('llama3.2:latest', 'late').then((u) => u, (e: Error) => e.message);
    void late.then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(6 * 60_000 - 1_000);
    expect(outcome).toBe('running');
    await vi.advanceTimersByTimeAsync(1_000);
    await vi.waitFor(() => expect(outcome).not.toBe('running'));
    expect((outcome as ChatUpdate[]).at(-1)!.content).toBe(shortReply('late'));

    const updates: ChatUpdate[] = [];
    const quiet = service.streamChat('llama3.2:latest', user('quiet'), (u) => updates.push(u), params);
    await vi.waitFor(() => expect(updates).toHaveLength(2));
    await vi.advanceTimersByTimeAsync(75_000);
    await quiet;
    expect(updates.at(-1)!.content).toBe(shortReply('quiet'));
    expect([waits, p.callsOf('fetch_stream_request').length, fake.control.state().requests['/api/chat']]).toEqual([[], 2, 2]);
  });

  it('a stop during a long silence ends the chat at once and its request on the server', async () => {
    fake.control.fail({ path: '/api/chat', mode: 'pause', pauseMs: 10 * 60_000 });
    const controller = new AbortController();
    const updates: ChatUpdate[] = [];
    const stopped = service.streamChat('llama3.2:latest', user('hi'), (u) => updates.push(u), params, controller.signal);
    await vi.waitFor(() => expect(fake.control.state().open).toEqual({ '/api/chat': 1 }));
    controller.abort();
    await expect(stopped).resolves.toBeUndefined();
    expect(updates).toEqual([]);
    await vi.waitFor(() => expect(p.callsOf('cancel_stream_request')).toHaveLength(1));
  });

  it('retries a cut stream with a fresh answer, after handing the partial text back once', async () => {
    fake.control.fail({ path: '/api/chat', mode: 'cut', afterLines: 4, midLine: true });
    const updates = await chat('llama3.2:latest', 'again');
    expect(waits).toEqual([1000]);
    expect(updates.at(-1)!.content).toBe(shortReply('again'));
    const partial = updates[3].content;
    expect(updates[4].content).toBe(partial);
    expect(updates[5].content.length).toBeLessThan(partial.length);
  });

  it('completes once the final line is in, even when the connection then breaks: one request, one answer', async () => {
    // A cut that never comes within the reply fires after its last line.
    fake.control.fail({ path: '/api/chat', mode: 'cut', afterLines: 1_000_000 });
    const updates = await chat('llama3.2:latest', 'once');
    expect(waits).toEqual([]);
    expect(fake.control.state().requests['/api/chat']).toBe(1);
    expect(updates.at(-1)!.content).toBe(shortReply('once'));
    expect(updates.at(-1)!.tokenStats).toBeDefined();
  });

  it('raises the third connection failure after waits of 1 s and 2 s', async () => {
    const gone = await startFakeOllama();
    await gone.close();
    service.updateHost(gone.url);
    await expect(chat('llama3.2:latest', 'hi')).rejects.toThrow(`Stream error: Failed to connect: error sending request for url (${gone.url}/api/chat)`);
    expect(waits).toEqual([1000, 2000]);
  });

  it('raises server errors at once: an HTTP error status and an error line', async () => {
    await expect(chat('nope', 'hi')).rejects.toThrow(`Stream error: HTTP error 404 Not Found: {"error":"model 'nope' not found"}`);
    fake.control.fail({ path: '/api/chat', mode: 'errorLine', afterLines: 2, message: 'an error was encountered while running the model' });
    await expect(chat('llama3.2:latest', 'hi')).rejects.toThrow('an error was encountered while running the model');
    expect(waits).toEqual([]);
    expect(p.callsOf('fetch_stream_request')).toHaveLength(2);
  });
});
