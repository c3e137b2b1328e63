// The stream-and-save module on its own: a real database behind the platform
// double and real HTTP to the fake Ollama server, with a plain record map in
// place of the chat controller.
import type Sqlite from 'better-sqlite3';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { shortReply } from '../../tools/fake-ollama/replies';
import { DEFAULT_PARAMS, getAgentSession, getAgentSessionMessages, type ChatMessage } from '../db';
import { initialisedDatabase } from '../db/testing';
import { ollamaService } from '../ollama/OllamaService';
import type { PlatformDouble } from '../test/platform-double';
import { emptyRuntimeState, SessionRuntimeMap, type SessionRuntimeState } from './sessionRuntime';
import { SessionStreams, type StatePatch } from './sessionStreams';

let fake: FakeOllama;
let p: PlatformDouble;
let sqlite: Sqlite.Database;
beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(async () => {
  fake.control.reset();
  ({ platform: p, sqlite } = await initialisedDatabase());
  ollamaService.updateHost(fake.url);
  vi.spyOn(ollamaService, 'sleep').mockImplementation(async () => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

function setup() {
  const runtime = new SessionRuntimeMap();
  const patches: StatePatch[] = [];
  const reloads: string[] = [];
  const streams = new SessionStreams({
    runtime,
    update: (state, patch) => {
      patches.push(patch);
      Object.assign(state, patch);
    },
    selectedAgentId: () => 'default',
    reloadSessions: async (agentId) => void reloads.push(agentId),
  });
  return { runtime, streams, patches, reloads };
}

const msg = (role: ChatMessage['role'], content: string, id: string = crypto.randomUUID()): ChatMessage => ({ id, role, content });

function newSession(runtime: SessionRuntimeMap, messages: ChatMessage[]): SessionRuntimeState {
  const state = emptyRuntimeState(crypto.randomUUID(), 'default');
  state.messages = messages;
  state.pending = {
    agentId: 'default',
    title: 't',
    snapshot: { modelId: 'phi3:mini', systemPrompt: '', params: { ...DEFAULT_PARAMS } },
    overrides: {},
  };
  runtime.set(state);
  return state;
}

const replyAtEnd = (messages: ChatMessage[], text: string) => [...messages.slice(0, -1), { ...messages.at(-1)!, content: text }];

describe('saving', () => {
  it('creates the session on its first save, and a burst of saves before it starts writes the newest messages once', async () => {
    const { runtime, streams, reloads } = setup();
    const state = newSession(runtime, [msg('user', 'one')]);
    const first = streams.save(state, { modelId: 'qwen3:8b' });
    state.messages = [...state.messages, msg('assistant', 'a')];
    void streams.save(state);
    state.messages = [...state.messages, msg('user', 'two')];
    await streams.save(state);
    await first;
    expect(await getAgentSession(state.key)).toMatchObject({ agentId: 'default', title: 't', overrides: { modelId: 'qwen3:8b' } });
    expect((await getAgentSessionMessages(state.key)).map((m) => m.content)).toEqual(['one', 'a', 'two']);
    // One save ran, and reloaded the session list once.
    expect(reloads).toEqual(['default']);
    // A save asked for while one runs comes after it.
    state.messages = [...state.messages, msg('assistant', 'b')];
    await streams.save(state);
    expect((await getAgentSessionMessages(state.key)).map((m) => m.content)).toEqual(['one', 'a', 'two', 'b']);
  });

  it('a failed first save leaves the session to be created by the next one', async () => {
    const { runtime, streams } = setup();
    const state = newSession(runtime, [msg('user', 'keep me')]);
    p.fail('plugin:sql|execute', 'disk I/O error', 1);
    await streams.save(state);
    expect(await getAgentSession(state.key)).toBeNull();
    expect(state.pending).not.toBeNull();
    await streams.save(state);
    expect((await getAgentSessionMessages(state.key)).map((m) => m.content)).toEqual(['keep me']);
  });
});

describe('saving a streaming reply', () => {
  const storedText = (id: string) =>
    (sqlite.prepare('SELECT messages FROM agent_session_messages WHERE session_id = ?').get(id) as { messages: string }).messages;
  const storedCount = (id: string) =>
    (sqlite.prepare('SELECT message_count AS n FROM agent_sessions WHERE id = ?').get(id) as { n: number }).n;
  const sqlValues = () => p.callsOf('plugin:sql|execute').flatMap((a) => a.values as unknown[]);

  /** A stored conversation with a long question, and its reply streaming. */
  async function streamingAfterLongQuestion() {
    const { runtime, streams, reloads } = setup();
    const question = `${'a long pasted question, '.repeat(8000)}"quoted" \\ \n 中文 😀`;
    const state = newSession(runtime, [msg('user', 'q1'), msg('assistant', 'a1'), msg('user', question)]);
    await streams.save(state);
    streams.start(state, [...state.messages, msg('assistant', '')]);
    return { state, streams, reloads, question };
  }

  it('writes only the reply at each checkpoint and at its end, and the stored text is the whole list as written at once', async () => {
    const { state, streams, reloads, question } = await streamingAfterLongQuestion();
    const checkpoint = async (text: string) => {
      p.calls.length = 0;
      state.messages = replyAtEnd(state.messages, text);
      await streams.save(state);
      // The long question did not travel again.
      expect(sqlValues().some((v) => typeof v === 'string' && v.includes(question.slice(0, 200)))).toBe(false);
    };
    await checkpoint('the first words');
    expect(JSON.parse(storedText(state.key)).at(-1)).toMatchObject({ content: 'the first words', incomplete: true });
    expect(storedCount(state.key)).toBe(4);
    await checkpoint('the first words and more <think>open');
    expect(JSON.parse(storedText(state.key)).at(-1)).toMatchObject({ content: 'the first words and more <think>open</think>' });
    state.isLoading = false;
    await checkpoint('the whole reply');
    expect(storedText(state.key)).toBe(JSON.stringify(state.messages));
    expect(storedCount(state.key)).toBe(4);
    // The session list is reloaded when the count changes, not for a reply written over its checkpoint.
    expect(reloads).toEqual(['default', 'default']);
  });

  it.each([
    ['a message was removed from it', (id: string) => sqlite.prepare("UPDATE agent_session_messages SET messages = json_remove(messages, '$[0]') WHERE session_id = ?").run(id)],
    ['the question before the reply is another one', (id: string) => sqlite.prepare("UPDATE agent_session_messages SET messages = json_set(messages, '$[2].id', 'other') WHERE session_id = ?").run(id)],
    ['the stored text is not a list', (id: string) => sqlite.prepare("UPDATE agent_session_messages SET messages = '{}' WHERE session_id = ?").run(id)],
    ['the last save failed', () => p.fail('plugin:sql|execute', 'disk I/O error', 2)],
  ])('writes the whole list when %s', async (_case, change) => {
    const { state, streams } = await streamingAfterLongQuestion();
    state.messages = replyAtEnd(state.messages, 'first');
    change(state.key);
    await streams.save(state);
    state.messages = replyAtEnd(state.messages, 'first and second');
    await streams.save(state);
    expect(JSON.parse(storedText(state.key))).toEqual([
      ...state.messages.slice(0, -1),
      { ...state.messages.at(-1), incomplete: true },
    ]);
    expect(storedCount(state.key)).toBe(4);
  });
});

describe('streaming', () => {
  const plan = (state: SessionRuntimeState, controller: AbortController, unsent?: { messageId: string; text: string }) => ({
    state,
    controller,
    modelId: 'phi3:mini',
    request: state.messages.filter((m) => m.content),
    params: { ...DEFAULT_PARAMS },
    overrides: {},
    think: undefined,
    place: replyAtEnd,
    failure: { log: 'failed:', fallback: 'Failed', unsent },
  });

  it('streams a reply into its record, then stores it with the loading flag down', async () => {
    const { runtime, streams } = setup();
    const state = newSession(runtime, []);
    const controller = streams.start(state, [msg('user', 'hello'), msg('assistant', '')]);
    expect(state).toMatchObject({ isLoading: true, abortController: controller });
    await streams.run(plan(state, controller));
    expect(state).toMatchObject({ isLoading: false, abortController: null });
    expect(state.messages.at(-1)?.content).toBe(shortReply('hello'));
    expect(await getAgentSessionMessages(state.key)).toEqual(state.messages);
  });

  it('a failure before an edited reply\'s first text puts the stored conversation back and saves nothing', async () => {
    const { runtime, streams } = setup();
    const before = [msg('user', 'q'), msg('assistant', 'a')];
    const state = newSession(runtime, before);
    await streams.save(state);
    const controller = streams.start(state, [msg('user', 'q2', before[0].id), msg('assistant', '')], before);
    fake.control.fail({ path: '/api/chat', mode: 'status', status: 500, message: 'boom' });
    await streams.run(plan(state, controller, { messageId: before[0].id, text: 'q2' }));
    expect(state.messages).toEqual(before);
    expect(state).toMatchObject({ error: 'boom', errorDetail: null, unsentEdit: { messageId: before[0].id, text: 'q2' } });
    expect(await getAgentSessionMessages(state.key)).toEqual(before);
  });

  it('a stop keeps the text so far with the stop marker and stores it', async () => {
    fake.control.set({ tokenRate: 40 });
    const { runtime, streams } = setup();
    const state = newSession(runtime, []);
    const controller = streams.start(state, [msg('user', 'talk'), msg('assistant', '')]);
    const running = streams.run(plan(state, controller));
    await vi.waitFor(() => expect(state.messages.at(-1)?.content).not.toBe(''), { timeout: 20_000 });
    streams.stop(state);
    await running;
    expect(state.messages.at(-1)?.content).toMatch(/^You.*\n\n\*Generation stopped by user\*$/s);
    await vi.waitFor(async () => expect(await getAgentSessionMessages(state.key)).toEqual(state.messages));
  });
});
