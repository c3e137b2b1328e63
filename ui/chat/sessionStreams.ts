// Where a conversation's messages go: a reply streams from the server into
// its session's run-time record, and the record is written to the database
// (the question at once, the streaming reply every few seconds, the finished
// or failed reply at its end). The chat controller decides which record an
// operation works on; this module does the streaming and the saving.
import {
  createAgentSession,
  updateAgentSessionMessageAt,
  updateAgentSessionMessages,
  updateAgentSessionOverrides,
  updateModelUsage,
} from '../db';
import type { ChatMessage, ModelParams, SessionOverrides } from '../db';
import { ollamaService } from '../ollama/OllamaService';
import type { ChatUpdate, TokenStats } from '../ollama/types';
import { explainChatError, type ChatErrorText } from '../ollama/chatErrors';
import {
  DRAFT_KEY,
  SessionRuntimeMap,
  storableMessages,
  withErrorMarker,
  withStopMarker,
  type SessionRuntimeState,
  type UnsentEdit,
} from './sessionRuntime';

/** A streaming reply is written to the database at most this often. */
export const STREAM_SAVE_INTERVAL_MS = 2000;

export type StatePatch = Partial<
  Pick<SessionRuntimeState, 'messages' | 'isLoading' | 'error' | 'errorDetail' | 'tokenStats' | 'abortController' | 'unsentEdit'>
>;

const nextFrame: (cb: () => void) => void =
  typeof requestAnimationFrame === 'function' ? (cb) => requestAnimationFrame(cb) : (cb) => setTimeout(cb, 16);

/**
 * Resolves in a task after the next frame has been drawn, or after a short
 * while when no frame comes: a hidden or minimised window draws none, and
 * what is saved must not wait for it to be shown again.
 */
export const afterNextFrame = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 100);
    nextFrame(() => setTimeout(() => (clearTimeout(timer), resolve()), 0));
  });

const isAbortError = (e: unknown) => (e as { name?: string } | null)?.name === 'AbortError';

function pickStats(s: TokenStats): TokenStats {
  return {
    tokensPerSecond: s.tokensPerSecond,
    totalTokens: s.totalTokens,
    promptTokens: s.promptTokens,
    totalDuration: s.totalDuration,
    isRealTime: s.isRealTime,
    avgTokensPerSecond: s.avgTokensPerSecond,
    instantTokensPerSecond: s.instantTokensPerSecond,
  } as TokenStats;
}

/** What the streams need from the controller that owns the records. */
export interface StreamHost {
  runtime: SessionRuntimeMap;
  /** Merges a patch into a record and re-renders when the page shows it. */
  update: (state: SessionRuntimeState, patch: StatePatch) => void;
  /** The id of the agent selected now. */
  selectedAgentId: () => string | null;
  /** Reloads the session list of an agent (after a save changed it). */
  reloadSessions: (agentId: string) => Promise<void>;
}

export interface StreamPlan {
  state: SessionRuntimeState;
  controller: AbortController;
  modelId: string;
  request: ChatMessage[];
  params: ModelParams;
  /** The overrides in effect when the operation started: saved with the reply. */
  overrides: SessionOverrides;
  think: boolean | undefined;
  /** Puts the text so far into the list; returns the new list. */
  place: (messages: ChatMessage[], text: string, final: boolean) => ChatMessage[];
  /** On a failure: the log line's start, the text when the error has none, an edit to keep. */
  failure: { log: string; fallback: string; unsent?: UnsentEdit };
}

/**
 * Writes only the last message of `next` when the rest of it is the list the
 * record's last save wrote (the same messages, one fewer or as many): the
 * checkpoints of a streaming reply, and its end, then cost the reply alone,
 * not the whole conversation again. Answers how it wrote, or null when the
 * whole list has to be written (the stored list is not the one expected,
 * or the write failed).
 */
async function writeLastOnly(
  id: string,
  saved: ChatMessage[] | null,
  next: ChatMessage[],
): Promise<'appended' | 'replaced' | null> {
  const at = next.length - 1;
  if (!saved || at < 1 || (saved.length !== at && saved.length !== next.length)) return null;
  for (let i = 0; i < at; i++) if (saved[i] !== next[i]) return null;
  const previousId = next[at - 1].id;
  if (typeof previousId !== 'string' || previousId === '') return null;
  try {
    if (!(await updateAgentSessionMessageAt(id, at, next[at], saved.length, previousId))) return null;
  } catch (e) {
    console.error('Failed to save the last message alone, saving the whole conversation:', e);
    return null;
  }
  return saved.length === at ? 'appended' : 'replaced';
}

export class SessionStreams {
  constructor(private readonly host: StreamHost) {}

  /**
   * Queues a save of the record. Saves of one record run one after another;
   * a queued save that has not started yet takes the newest messages, so a
   * burst of requests writes once. A draft record is created in the database
   * by its first save, and again by the next one when that failed.
   */
  save(state: SessionRuntimeState, overrides?: SessionOverrides): Promise<void> {
    if (overrides) state.overridesToSave = overrides;
    state.lastSaveAt = Date.now();
    if (state.saveQueued) return state.saveChain;
    state.saveQueued = true;
    state.saveChain = state.saveChain.then(async () => {
      state.saveQueued = false;
      if (state.key === DRAFT_KEY) return;
      const messages = storableMessages(state);
      const id = state.key;
      const agentId = state.pending?.agentId ?? state.agentId;
      try {
        if (state.pending) {
          const pending = state.pending;
          await createAgentSession(
            {
              id,
              agentId: pending.agentId,
              title: pending.title,
              overrides: state.overridesToSave ?? pending.overrides,
              snapshot: pending.snapshot,
              folderId: null,
              pinned: false,
            },
            messages,
          );
          state.pending = null;
        } else {
          const lastOnly = await writeLastOnly(id, state.saved, messages);
          state.saved = null;
          if (!lastOnly) await updateAgentSessionMessages(id, messages);
          if (state.overridesToSave) await updateAgentSessionOverrides(id, state.overridesToSave);
          // A reply written in place over its last checkpoint changes
          // nothing the session list shows.
          if (lastOnly === 'replaced') {
            state.saved = messages;
            return;
          }
        }
        state.saved = messages;
        if (agentId && this.host.selectedAgentId() === agentId) await this.host.reloadSessions(agentId);
      } catch (e) {
        state.saved = null;
        console.error(state.pending ? 'Failed to persist draft session:' : 'Failed to save session:', e);
      }
    });
    return state.saveChain;
  }

  /**
   * Starts an operation on a record: its running stream ends, the new
   * messages show with the loading flag, the last reply's speed goes (the
   * new reply shows its own once it has one), and `keep` (the conversation before
   * a regenerate or an edit) is what stays stored until the new reply's
   * first text.
   */
  start(state: SessionRuntimeState, messages: ChatMessage[], keep?: ChatMessage[]): AbortController {
    state.abortController?.abort();
    const controller = new AbortController();
    state.restore = keep ? { controller, messages: keep } : null;
    this.host.update(state, {
      messages,
      isLoading: true,
      error: null,
      errorDetail: null,
      tokenStats: null,
      abortController: controller,
      unsentEdit: null,
    });
    return controller;
  }

  /** Streams one reply into the plan's record and saves it when it ends. */
  async run(plan: StreamPlan): Promise<void> {
    const { runtime, update } = this.host;
    const { state, controller, modelId, params, overrides } = plan;
    let reply = '';
    const onUpdate = (chunk: ChatUpdate) => {
      if (controller.signal.aborted || !runtime.holds(state)) return;
      reply = chunk.content;
      // The first text of a regenerated or edited reply: from now on the
      // new conversation is the one kept.
      if (reply && state.restore?.controller === controller) state.restore = null;
      const patch: StatePatch = { messages: plan.place(state.messages, reply, false) };
      if (chunk.tokenStats) patch.tokenStats = pickStats(chunk.tokenStats);
      update(state, patch);
      // The checkpoint is written in a task of its own once the update has
      // been drawn, not in the task that lays the update out.
      if (!state.restore && Date.now() - state.lastSaveAt >= STREAM_SAVE_INTERVAL_MS) {
        state.lastSaveAt = Date.now();
        void afterNextFrame().then(() => this.save(state, overrides));
      }
    };
    // Only the operation that still owns the record's cancel handle may
    // clear it: a stop followed at once by a new send keeps the new stream.
    const owns = () => state.abortController === controller;
    // The server asked, for the error text: the service may be pointed at
    // another one before this reply ends.
    const host = ollamaService.getHost();
    try {
      await ollamaService.streamChat(
        modelId,
        plan.request,
        onUpdate,
        { temperature: params.temperature, top_p: params.top_p, top_k: params.top_k },
        controller.signal,
        plan.think,
      );
      if (controller.signal.aborted) {
        if (owns() && runtime.holds(state)) update(state, { isLoading: false, abortController: null });
        return;
      }
      // Written before the loading flag falls, so the page's reload of the
      // last-use order on "message sent" reads it.
      await updateModelUsage(modelId).catch((e) => console.error('Failed to update model usage:', e));
      if (!runtime.holds(state)) return;
      if (state.restore?.controller === controller) state.restore = null;
      update(state, {
        messages: plan.place(state.messages, reply, true),
        ...(owns() ? { isLoading: false, abortController: null } : {}),
      });
      // Written once the finished answer has been drawn: the page lays out
      // the last of a long answer in that frame, and writing a long
      // conversation out (a megabyte or more) in the same task holds it up.
      await afterNextFrame();
      await this.save(state, overrides);
    } catch (e) {
      if (isAbortError(e) || controller.signal.aborted) {
        if (owns() && runtime.holds(state)) update(state, { isLoading: false, abortController: null });
        return;
      }
      console.error(plan.failure.log, e);
      this.fail(state, controller, explainChatError(e, host, plan.failure.fallback), plan.failure.unsent);
    }
  }

  /**
   * A reply that failed. Before any text of a regenerated or edited reply
   * the conversation goes back to what is stored and nothing is saved (an
   * edit's text is kept in `unsentEdit`, to be sent again); otherwise the reply keeps its text with the error marker and is saved.
   */
  fail(state: SessionRuntimeState, controller: AbortController, failure: ChatErrorText, unsent?: UnsentEdit): void {
    if (!this.host.runtime.holds(state)) return;
    const { text: message, detail } = failure;
    const own = {
      errorDetail: detail,
      ...(state.abortController === controller ? { isLoading: false, abortController: null } : {}),
    };
    const restore = state.restore?.controller === controller ? state.restore : null;
    if (restore) {
      state.restore = null;
      this.host.update(state, { messages: restore.messages, error: message, unsentEdit: unsent ?? null, ...own });
      return;
    }
    const list = state.messages.slice();
    const last = list[list.length - 1];
    if (last?.role === 'assistant') list[list.length - 1] = withErrorMarker(last, message);
    this.host.update(state, { messages: list, error: message, ...own });
    void this.save(state);
  }

  /**
   * Stops the record's stream. Stopped before a regenerated or edited
   * reply's first text, the stored conversation stands; otherwise the reply
   * keeps its text with the stop marker and is saved.
   */
  stop(state: SessionRuntimeState): void {
    const controller = state.abortController;
    if (!controller) return;
    controller.abort();
    if (state.restore?.controller === controller) {
      const { messages } = state.restore;
      state.restore = null;
      this.host.update(state, { messages, isLoading: false, abortController: null });
      return;
    }
    const list = state.messages.slice();
    const last = list[list.length - 1];
    if (last?.role === 'assistant') list[list.length - 1] = withStopMarker(last);
    this.host.update(state, { messages: list, isLoading: false, abortController: null });
    void this.save(state);
  }
}
