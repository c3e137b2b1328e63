// The chat session controller over the real database (SQLite behind the
// platform double) and real HTTP to the fake Ollama server.
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { shortReply, thinkingText } from '../../tools/fake-ollama/replies';
import {
  createAgent,
  DEFAULT_PARAMS,
  getAgent,
  getAgentSession,
  getAgentSessionMessages,
  getAgentSessions,
  getSessionFolders,
  type Agent,
  type ChatMessage,
} from '../db';
import { initialisedDatabase } from '../db/testing';
import { ollamaService } from '../ollama/OllamaService';
import type { LocalModel } from '../ollama/types';
import type { PlatformDouble } from '../test/platform-double';
import { useAgentChat } from './useAgentChat';

let fake: FakeOllama;
let p: PlatformDouble;

const model = (name: string, capabilities: string[] = ['completion']): LocalModel =>
  ({ name, model: name, modified_at: '', size: 1, digest: name, details: { families: [] }, capabilities }) as LocalModel;
const QWEN = model('qwen3:8b', ['completion', 'thinking']);
const PHI = model('phi3:mini');
const MODELS = [PHI, QWEN];

beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
});
afterAll(() => fake.close());

let defaultAgent: Agent;
beforeEach(async () => {
  fake.control.reset();
  ({ platform: p } = await initialisedDatabase());
  ollamaService.updateHost(fake.url);
  vi.spyOn(ollamaService, 'sleep').mockImplementation(async () => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  defaultAgent = (await getAgent('default'))!;
});

function mount(agent: Agent | null = defaultAgent, models: LocalModel[] = MODELS) {
  const hook = renderHook(({ a, m }) => useAgentChat(a, m), { initialProps: { a: agent, m: models } });
  return hook;
}
type Hook = ReturnType<typeof mount>;

async function ready(hook: Hook) {
  await waitFor(() => expect(hook.result.current.folders.length).toBeGreaterThan(0));
}

const requests = () => p.callsOf('fetch_stream_request').map((c) => JSON.parse(c.request.body));
const lastText = (hook: Hook) => hook.result.current.messages.at(-1)?.content;
const stored = async (agentId = 'default') => {
  const list = await getAgentSessions(agentId);
  return Promise.all(list.map(async (s) => ({ ...s, messages: await getAgentSessionMessages(s.id) })));
};

async function withAgent(name: string, over: Partial<Agent> = {}): Promise<Agent> {
  return createAgent({
    id: name,
    name,
    icon: '🤖',
    defaultModelId: 'phi3:mini',
    systemPrompt: '',
    params: { ...DEFAULT_PARAMS },
    isDeletable: true,
    pinned: false,
    sortOrder: 5,
    ...over,
  });
}

describe('sending', () => {
  it('stores the draft on the first send: one session, its title, the question and the answer', async () => {
    const hook = mount();
    await ready(hook);
    const file = { id: 'f', fileName: 'a.txt', fileSize: 3, fileType: 'text/plain', content: 'abc' };
    await act(() => hook.result.current.sendMessage('  Hello there  ', [], [file]));
    const [session, ...others] = await stored();
    expect(others).toEqual([]);
    expect(session.title).toBe('Hello there');
    expect(session.snapshot).toMatchObject({ modelId: 'phi3:mini', systemPrompt: '' });
    const sent = '  Hello there  \n\n<file_attachment name="a.txt" size="3" type="text/plain">\nabc\n</file_attachment>';
    expect(session.messages.map((m) => [m.role, m.content])).toEqual([
      ['user', sent],
      ['assistant', shortReply(sent)],
    ]);
    expect(hook.result.current.currentSessionId).toBe(session.id);
    expect(hook.result.current.isDraftSession).toBe(false);
    expect(hook.result.current.sessions.map((s) => s.id)).toEqual([session.id]);
    // The request: the user message once, never the empty reply.
    expect(requests()[0].messages).toEqual([{ role: 'user', content: sent }]);
  });

  it('ignores blank text, refuses without a model, and sends the system prompt and think flag', async () => {
    const agent = await withAgent('thinker', { systemPrompt: 'Be brief. ', defaultModelId: 'qwen3:8b' });
    const hook = mount(agent);
    await ready(hook);
    await act(() => hook.result.current.sendMessage('   ', ['aW1n']));
    expect(hook.result.current.messages).toEqual([]);
    await act(() => hook.result.current.sendMessage('q'));
    expect(requests()[0]).toMatchObject({
      model: 'qwen3:8b',
      think: true,
      messages: [
        { role: 'system', content: 'Be brief. ' },
        { role: 'user', content: 'q' },
      ],
    });
    expect(lastText(hook)).toBe(`<think>${thinkingText('q')}</think>\n${shortReply('q')}`);

    hook.rerender({ a: agent, m: [] });
    await act(() => hook.result.current.sendMessage('again'));
    expect(hook.result.current.error).toBe('No model selected. Please select a model before sending.');
  });

  it('an agent without a model uses the first installed local chat model and reports unsaved changes', async () => {
    const agent = await withAgent('nomodel', { defaultModelId: null });
    const cloud = { ...model('gpt-oss:120b-cloud', ['completion', 'thinking']), remote_model: 'gpt-oss:120b' } as LocalModel;
    const embed = model('nomic-embed-text:latest', ['embedding']);
    const hook = mount(agent, [cloud, embed, PHI, QWEN]);
    await ready(hook);
    expect(hook.result.current.effectiveConfig.modelId).toBe('phi3:mini');
    expect(hook.result.current.hasUnsavedChanges).toBe(true);
    hook.rerender({ a: agent, m: [cloud, embed, QWEN] });
    expect(hook.result.current.effectiveConfig.modelId).toBe('qwen3:8b');
    hook.rerender({ a: agent, m: [cloud, embed] });
    expect(hook.result.current.effectiveConfig.modelId).toBeNull();
  });

  it('a session whose model is gone has no model and refuses to send until one is picked', async () => {
    const hook = mount(await withAgent('gone', { defaultModelId: 'qwen3:8b' }));
    await ready(hook);
    await act(() => hook.result.current.sendMessage('first'));
    const id = hook.result.current.currentSessionId!;
    hook.rerender({ a: (await getAgent('gone'))!, m: [PHI] });
    act(() => hook.result.current.startNewChat());
    await act(() => hook.result.current.loadSession(id));
    expect(hook.result.current.effectiveConfig.modelId).toBeNull();
    await act(() => hook.result.current.sendMessage('second'));
    expect(hook.result.current.error).toBe('No model selected. Please select a model before sending.');
    expect(requests()).toHaveLength(1);
    act(() => hook.result.current.setModelOverride('phi3:mini'));
    await act(() => hook.result.current.sendMessage('second'));
    expect(requests().at(-1).model).toBe('phi3:mini');
  });

  it('a failed send stores the server error as the reply, after any partial text', async () => {
    const hook = mount();
    await ready(hook);
    fake.control.fail({ path: '/api/chat', mode: 'status', status: 400, message: 'bad things' });
    await act(() => hook.result.current.sendMessage('one'));
    // The server's own message, once.
    expect(hook.result.current.error).toBe('bad things');
    expect(lastText(hook)).toBe('Error: bad things');
    fake.control.fail({ path: '/api/chat', mode: 'errorLine', afterLines: 3, message: 'model crashed' });
    await act(() => hook.result.current.sendMessage('two'));
    expect(lastText(hook)).toMatch(/^You said.*\n\n\*Error: model crashed\*$/s);
    const [session] = await stored();
    expect(session.messages.at(-1)?.content).toBe(lastText(hook));
    expect(hook.result.current.isLoading).toBe(false);
  });
});

describe('stopping and streaming side by side', () => {
  it('stop during thinking closes the thinking section before the marker, and saves it', async () => {
    fake.control.set({ tokenRate: 40 });
    const agent = await withAgent('thinker', { defaultModelId: 'qwen3:8b' });
    const hook = mount(agent);
    await ready(hook);
    let done!: Promise<void>;
    act(() => void (done = hook.result.current.sendMessage('think hard')));
    await waitFor(() => expect(lastText(hook)).toMatch(/^<think>\S/));
    act(() => hook.result.current.stopChat());
    await act(() => done);
    const text = lastText(hook)!;
    expect(text).toMatch(/^<think>[^<]+<\/think>\n\n\*Generation stopped by user\*$/);
    await waitFor(async () => expect((await stored('thinker'))[0].messages.at(-1)?.content).toBe(text));
    expect(hook.result.current.isLoading).toBe(false);
  });

  it('a stop followed at once by a new send leaves the new stream running and stoppable', async () => {
    fake.control.set({ tokenRate: 40 });
    const hook = mount();
    await ready(hook);
    let first!: Promise<void>;
    act(() => void (first = hook.result.current.sendMessage('first')));
    await waitFor(() => expect(lastText(hook)).not.toBe(''));
    let second!: Promise<void>;
    act(() => {
      hook.result.current.stopChat();
      second = hook.result.current.sendMessage('second');
    });
    await act(() => first);
    expect(hook.result.current.isLoading).toBe(true);
    await waitFor(() => expect(lastText(hook)).toMatch(/^You/));
    act(() => hook.result.current.stopChat());
    await act(() => second);
    expect(lastText(hook)).toMatch(/\*Generation stopped by user\*$/);
    expect(hook.result.current.isLoading).toBe(false);
  });

  it('two sessions of two agents stream at once, each into its own messages', async () => {
    fake.control.set({ tokenRate: 200 });
    const other = await withAgent('other');
    const hook = mount();
    await ready(hook);
    let a!: Promise<void>;
    act(() => void (a = hook.result.current.sendMessage('alpha')));
    const aId = hook.result.current.currentSessionId!;
    hook.rerender({ a: other, m: MODELS });
    await waitFor(() => expect(hook.result.current.isDraftSession).toBe(true));
    let b!: Promise<void>;
    act(() => void (b = hook.result.current.sendMessage('beta')));
    expect(hook.result.current.loadingSessions.has(aId)).toBe(true);
    await act(() => Promise.all([a, b]));
    expect(lastText(hook)).toBe(shortReply('beta'));
    // The finished background stream left the loading set.
    expect(hook.result.current.loadingSessions.size).toBe(0);
    expect((await stored('default'))[0].messages.at(-1)?.content).toBe(shortReply('alpha'));
    expect((await stored('other'))[0].messages.at(-1)?.content).toBe(shortReply('beta'));
  });

  it('a draft whose first save failed is stored by a later save, even after a new chat was opened', async () => {
    fake.control.set({ tokenRate: 60 });
    const hook = mount();
    await ready(hook);
    p.fail('plugin:sql|execute', 'disk I/O error', 1);
    let done!: Promise<void>;
    act(() => void (done = hook.result.current.sendMessage('keep me')));
    await waitFor(() => expect(lastText(hook)).toMatch(/^You/));
    act(() => hook.result.current.startNewChat());
    await act(() => done);
    await waitFor(async () => expect((await stored())[0]?.messages.map((m: ChatMessage) => m.content)).toEqual(['keep me', shortReply('keep me')]));
    expect(hook.result.current.messages).toEqual([]);
  });

  it('stores the question at once and a streaming reply every two seconds, marked as still running', async () => {
    fake.control.set({ tokenRate: 20, replyTokens: 200 });
    const hook = mount();
    await ready(hook);
    let done!: Promise<void>;
    act(() => void (done = hook.result.current.sendMessage('long one')));
    const id = hook.result.current.currentSessionId!;
    await waitFor(async () => expect(await getAgentSessionMessages(id)).toHaveLength(1));
    await waitFor(async () => expect((await getAgentSessionMessages(id))[1]?.content.length).toBeGreaterThan(10), {
      timeout: 4000,
    });
    expect((await getAgentSessionMessages(id))[1].incomplete).toBe(true);
    // In memory the reply carries no such mark.
    expect(hook.result.current.messages[1].incomplete).toBeUndefined();
    act(() => hook.result.current.stopChat());
    await act(() => done);
    await waitFor(async () => expect((await getAgentSessionMessages(id))[1].content).toMatch(/stopped by user\*$/));
    expect((await getAgentSessionMessages(id))[1].incomplete).toBeUndefined();
  }, 10000);
});

describe('saving while no frame is drawn', () => {
  it('stores a finished answer while the window is hidden and the page draws no frames', async () => {
    const hook = mount();
    await ready(hook);
    vi.stubGlobal('requestAnimationFrame', () => 0);
    try {
      act(() => void hook.result.current.sendMessage('while hidden'));
      await waitFor(
        async () => {
          const [session] = await stored();
          expect(session?.messages.map((m) => [m.role, m.content, m.incomplete])).toEqual([
            ['user', 'while hidden', undefined],
            ['assistant', shortReply('while hidden'), undefined],
          ]);
        },
        { timeout: 3000 },
      );
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('regenerate and edit', () => {
  it('regenerate replaces the answer under a new id; edit keeps the id, the images and the files', async () => {
    const hook = mount(await withAgent('seer', { defaultModelId: 'gemma3:4b' }), [model('gemma3:4b', ['vision'])]);
    await ready(hook);
    const file = { id: 'f', fileName: 'n.md', fileSize: 2, fileType: 'text/markdown', content: 'hi' };
    await act(() => hook.result.current.sendMessage('look', ['aW1n'], [file]));
    const [user, answer] = hook.result.current.messages;
    expect(answer.content).toBe(shortReply(user.content, 1));
    await act(() => hook.result.current.regenerateMessage(1));
    const regenerated = hook.result.current.messages[1];
    expect(regenerated.id).not.toBe(answer.id);
    expect(hook.result.current.messages).toHaveLength(2);
    await act(() =>
      hook.result.current.editAndResendMessage(0, 'look again', undefined, [{ ...file, id: 'g', content: 'hi' }]),
    );
    const [edited, reply] = hook.result.current.messages;
    expect(edited).toMatchObject({ id: user.id, images: ['aW1n'] });
    expect(edited.content).toMatch(/^look again\n\n<file_attachment name="n.md"/);
    expect(reply.content).toBe(shortReply(edited.content, 1));
    expect(requests().at(-1).messages[0].images).toEqual(['aW1n']);
    const [session] = await stored('seer');
    expect(session.messages).toEqual(hook.result.current.messages);
  });
});

describe('a failed or stopped regenerate or edit', () => {
  const EDIT = (h: Hook) => h.result.current.editAndResendMessage(0, 'changed');
  async function twoTurns(hook: Hook) {
    await ready(hook);
    await act(() => hook.result.current.sendMessage('one'));
    await act(() => hook.result.current.sendMessage('two'));
    const id = hook.result.current.currentSessionId!;
    const before = await getAgentSessionMessages(id);
    expect(before).toHaveLength(4);
    return { id, before };
  }

  it.each([
    ['regenerate under a 500', () => fake.control.fail({ path: '/api/chat', mode: 'status', status: 500, message: 'out of memory' }), 'out of memory', (h: Hook) => h.result.current.regenerateMessage(3)],
    ['edit with the server down', () => fake.control.fail({ path: '/api/chat', mode: 'refuse', count: 3 }), /^Cannot reach http:\/\/127\.0\.0\.1:\d+$/, EDIT],
  ] as const)('%s: the stored and shown conversation stay as they were, with the error', async (_, fault, error, operation) => {
    const hook = mount();
    const { id, before } = await twoTurns(hook);
    // Checkpoints of the failed attempt would come within the save interval.
    fake.control.set({ startDelayMs: 50 });
    fault();
    await act(() => operation(hook));
    expect(hook.result.current.error).toMatch(error);
    expect(hook.result.current.error).not.toMatch(/Stream error|\{/);
    expect(hook.result.current.isLoading).toBe(false);
    expect(hook.result.current.messages).toEqual(before);
    // An edit's text waits to be sent again.
    const edit = operation === EDIT ? { messageId: before[0].id, text: 'changed' } : null;
    expect(hook.result.current.unsentEdit).toEqual(edit);
    // The technical text stays underneath where it says more.
    if (edit) expect(hook.result.current.errorDetail).toMatch(/^Failed to connect: error sending request/);
    await new Promise((r) => setTimeout(r, 100));
    expect(await getAgentSessionMessages(id)).toEqual(before);
    if (edit) {
      await act(() => hook.result.current.editAndResendMessage(0, 'changed'));
      expect(hook.result.current.unsentEdit).toBeNull();
      expect(hook.result.current.messages[0].content).toBe('changed');
    }
  });

  it('a regenerate cut mid-stream stores the partial reply with the error marker', async () => {
    const hook = mount();
    const { id, before } = await twoTurns(hook);
    fake.control.fail({ path: '/api/chat', mode: 'errorLine', afterLines: 4, message: 'model crashed' });
    await act(() => hook.result.current.regenerateMessage(3));
    const reply = hook.result.current.messages[3];
    expect(reply.id).not.toBe(before[3].id);
    expect(reply.content).toMatch(/^You said\S* .*\n\n\*Error: model crashed\*$/s);
    await waitFor(async () => expect(await getAgentSessionMessages(id)).toEqual(hook.result.current.messages));
  });

  it('a stop before the new reply\'s first text brings the old conversation back and stores nothing', async () => {
    const hook = mount();
    const { id, before } = await twoTurns(hook);
    fake.control.set({ startDelayMs: 2000 });
    let done!: Promise<void>;
    act(() => void (done = hook.result.current.regenerateMessage(1)));
    expect(hook.result.current.messages).toHaveLength(1);
    act(() => hook.result.current.stopChat());
    await act(() => done);
    expect(hook.result.current.messages).toEqual(before);
    expect(hook.result.current.isLoading).toBe(false);
    expect(await getAgentSessionMessages(id)).toEqual(before);
  });
});

describe('what goes back to the model', () => {
  it('leaves out error-only replies, markers and thinking; the store and screen keep them', async () => {
    const hook = mount(await withAgent('thinker', { defaultModelId: 'qwen3:8b' }), MODELS);
    await ready(hook);
    fake.control.fail({ path: '/api/chat', mode: 'status', status: 500, message: 'boom' });
    await act(() => hook.result.current.sendMessage('one'));
    await act(() => hook.result.current.sendMessage('two'));
    // Within the reply: an error after the final line is not the answer's.
    fake.control.fail({ path: '/api/chat', mode: 'errorLine', afterLines: 25, message: 'cut' });
    await act(() => hook.result.current.sendMessage('three'));
    await act(() => hook.result.current.sendMessage('four'));
    const shown = hook.result.current.messages.map((m) => m.content);
    expect(shown[1]).toBe('Error: boom');
    expect(shown[3]).toMatch(/^<think>[\s\S]*<\/think>\n/);
    expect(shown[5]).toMatch(/\n\n\*Error: cut\*$/);
    const sent = requests().at(-1).messages;
    expect(sent.map((m: ChatMessage) => m.role)).toEqual(['user', 'user', 'assistant', 'user', 'assistant', 'user']);
    expect(sent[2].content).toBe(shortReply('two'));
    expect(sent[4].content).not.toMatch(/<think>|Error|\*$/);
    expect(shown[5]).toContain(sent[4].content.trim().slice(-20));
  });
  it('sends back genuine replies that look like the markers, after a reload too', async () => {
    const genuine = 'Error: file not found. It prints that because open() fails.';
    const italic = 'The script stops there.\n\n*Error: the last line it prints, in italics*';
    const stopped = 'Stopping.\n\n*Generation stopped by user*';
    fake.control.queueReplies(genuine, italic, stopped);
    const hook = mount();
    await ready(hook);
    for (const q of ['one', 'two', 'three']) await act(() => hook.result.current.sendMessage(q));
    fake.control.fail({ path: '/api/chat', mode: 'status', status: 500, message: 'boom' });
    await act(() => hook.result.current.sendMessage('four'));
    await act(() => hook.result.current.sendMessage('five'));
    const expected = [genuine, italic, stopped];
    const replies = (list: ChatMessage[]) => list.filter((m: ChatMessage) => m.role === 'assistant').map((m: ChatMessage) => m.content);
    expect(replies(requests().at(-1).messages)).toEqual(expected);
    // The stored conversation reads as before, with the program's own text marked.
    const id = hook.result.current.currentSessionId!;
    const storedList = await getAgentSessionMessages(id);
    expect(storedList.map((m) => m.content)).toEqual(['one', genuine, 'two', italic, 'three', stopped, 'four', 'Error: boom', 'five', shortReply('five')]);
    expect(storedList[7].added).toBe('Error: boom');
    const again = mount();
    await ready(again);
    await act(() => again.result.current.loadSession(id));
    await act(() => again.result.current.sendMessage('six'));
    expect(replies(requests().at(-1).messages)).toEqual([...expected, shortReply('five')]);
    again.unmount();
  });
});

describe('sessions, folders and overrides', () => {
  it('deletes a session: its stream ends, its record goes, and a new draft shows when it was the one shown', async () => {
    // A reply that would run for minutes: only ending it lets the test go on.
    fake.control.set({ tokenRate: 30, replyTokens: 6000 });
    const hook = mount();
    await ready(hook);
    let background!: Promise<void>;
    act(() => void (background = hook.result.current.sendMessage('in the background')));
    const streaming = hook.result.current.currentSessionId!;
    await waitFor(async () => expect(await getAgentSessionMessages(streaming)).toHaveLength(1));
    act(() => hook.result.current.startNewChat());
    fake.control.set({ tokenRate: 5000, replyTokens: 0 });
    await act(() => hook.result.current.sendMessage('shown'));
    const shown = hook.result.current.currentSessionId!;
    expect(hook.result.current.loadingSessions.has(streaming)).toBe(true);
    // Only the background reply's request is still open (the shown one's
    // connection may take a moment to be seen closed).
    await waitFor(() => expect(fake.control.state().open).toEqual({ '/api/chat': 1 }));

    // Not the one shown: its reply stops (the server's request ends) and
    // nothing of it is written again.
    await act(() => hook.result.current.deleteSession(streaming));
    await act(() => background);
    await waitFor(() => expect(fake.control.state().open).toEqual({}));
    expect(hook.result.current.loadingSessions.size).toBe(0);
    expect(hook.result.current.currentSessionId).toBe(shown);
    expect(hook.result.current.messages.map((m) => m.content)).toEqual(['shown', shortReply('shown')]);
    await new Promise((r) => setTimeout(r, 300));
    expect(await getAgentSession(streaming)).toBeNull();
    expect(hook.result.current.sessions.map((s) => s.id)).toEqual([shown]);

    // The one shown: a new draft takes its place.
    await act(() => hook.result.current.deleteSession(shown));
    expect(hook.result.current).toMatchObject({ isDraftSession: true, currentSessionId: null, messages: [], sessions: [] });
    expect(await stored()).toEqual([]);
    // Its record is gone: loading it is no longer possible, and a send starts a new session.
    await act(() => hook.result.current.sendMessage('fresh'));
    expect(hook.result.current.messages.map((m) => m.content)).toEqual(['fresh', shortReply('fresh')]);
  });

  it('a new answer shows no speed until it has its own', async () => {
    const hook = mount();
    await ready(hook);
    await act(() => hook.result.current.sendMessage('one'));
    expect(hook.result.current.tokenStats?.tokensPerSecond).toBeGreaterThan(0);
    fake.control.set({ startDelayMs: 1500 });
    let done!: Promise<void>;
    act(() => void (done = hook.result.current.sendMessage('two')));
    expect(hook.result.current.tokenStats).toBeNull();
    await act(() => done);
    expect(hook.result.current.tokenStats?.tokensPerSecond).toBeGreaterThan(0);
  });

  it('loads a stored session and clears only one agent history', async () => {
    fake.control.set({ tokenRate: 100 });
    const other = await withAgent('other');
    const hook = mount(other);
    await ready(hook);
    let running!: Promise<void>;
    act(() => void (running = hook.result.current.sendMessage('keep streaming')));
    hook.rerender({ a: defaultAgent, m: MODELS });
    await waitFor(() => expect(hook.result.current.isDraftSession).toBe(true));
    fake.control.set({ tokenRate: 5000 });
    await act(() => hook.result.current.sendMessage('to be cleared'));
    const cleared = hook.result.current.currentSessionId!;
    act(() => hook.result.current.startNewChat());
    await act(() => hook.result.current.loadSession(cleared));
    expect(hook.result.current.messages.map((m) => m.role)).toEqual(['user', 'assistant']);
    expect(await act(() => hook.result.current.clearAllSessions())).toBe(true);
    expect(hook.result.current.sessions).toEqual([]);
    expect(hook.result.current.isDraftSession).toBe(true);
    await act(() => running);
    expect((await stored('other'))[0].messages.at(-1)?.content).toBe(shortReply('keep streaming'));
  });

  it("stopping an agent's streams ends them and leaves the loading set, with nothing saved after", async () => {
    fake.control.set({ tokenRate: 40 });
    const other = await withAgent('other');
    const hook = mount(other);
    await ready(hook);
    let running!: Promise<void>;
    act(() => void (running = hook.result.current.sendMessage('streaming away')));
    const id = hook.result.current.currentSessionId!;
    hook.rerender({ a: defaultAgent, m: MODELS });
    await waitFor(() => expect(hook.result.current.isDraftSession).toBe(true));
    await waitFor(async () => expect(await getAgentSessionMessages(id)).toHaveLength(1));
    expect(hook.result.current.loadingSessions.has(id)).toBe(true);
    act(() => hook.result.current.stopAgentStreams('other'));
    expect(hook.result.current.loadingSessions.size).toBe(0);
    await act(() => running);
    expect(await getAgentSessionMessages(id)).toHaveLength(1);
  });

  it('creates the Favorites folder once; deleting the open folder turns the chat into a draft', async () => {
    // Two reads at once on a first visit.
    const hook = mount();
    await act(() => Promise.all([hook.result.current.refreshFolders(), hook.result.current.refreshFolders()]));
    await ready(hook);
    expect(await getSessionFolders('default')).toHaveLength(1);
    expect(hook.result.current.folders.map((f) => f.name)).toEqual(['Favorites']);
    const again = mount();
    await ready(again);
    expect(again.result.current.folders).toHaveLength(1);
    again.unmount();

    const folder = await act(() => hook.result.current.addFolder('Work'));
    await act(() => hook.result.current.sendMessage('in a folder'));
    const id = hook.result.current.currentSessionId!;
    await act(() => hook.result.current.moveSessionToFolder(id, folder.id));
    await act(() => hook.result.current.removeFolder(folder.id));
    expect(await getAgentSession(id)).toBeNull();
    expect(hook.result.current.isDraftSession).toBe(true);
    expect(hook.result.current.messages).toHaveLength(2);
    await act(() => hook.result.current.sendMessage('still here'));
    const [session] = await stored();
    expect(session.id).not.toBe(id);
    expect(session.messages.map((m: ChatMessage) => m.content.slice(0, 11))).toEqual([
      'in a folder',
      shortReply('in a folder').slice(0, 11),
      'still here',
      shortReply('still here').slice(0, 11),
    ]);
  });

  it('reset and save-to-agent store the new snapshot and clear the overrides', async () => {
    const hook = mount();
    await ready(hook);
    await act(() => hook.result.current.sendMessage('hi'));
    const id = hook.result.current.currentSessionId!;
    act(() => {
      hook.result.current.setModelOverride('qwen3:8b');
      hook.result.current.setParamsOverride({ temperature: 0.2 });
    });
    expect(hook.result.current.effectiveConfig).toMatchObject({ modelId: 'qwen3:8b', params: { temperature: 0.2, top_k: 40 } });
    await act(() => hook.result.current.saveCurrentSettingsToAgent());
    expect(await getAgent('default')).toMatchObject({ defaultModelId: 'qwen3:8b', params: { temperature: 0.2 } });
    await waitFor(async () =>
      expect(await getAgentSession(id)).toMatchObject({ overrides: {}, snapshot: { modelId: 'qwen3:8b' } }),
    );
    expect(hook.result.current.sessionOverrides).toEqual({});
    expect(hook.result.current.hasUnsavedChanges).toBe(true); // the prop still holds the old agent record
  });
});
