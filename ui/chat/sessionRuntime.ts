// The in-memory state of every open conversation, kept outside React so that
// streams go on writing into their own session whatever is on screen. A
// record is one object for its whole life: a stream holds the record itself,
// so when a draft becomes a stored session (or a stored session falls back to
// a draft) the record only changes its key and the stream follows it.
import type { ChatMessage, SessionConfig, SessionOverrides } from '../db';
import type { TokenStats } from '../ollama/types';

export const DRAFT_KEY = 'draft';

/** What a draft needs to become a stored session on its first save. */
export interface PendingSession {
  agentId: string;
  title: string;
  snapshot: SessionConfig;
  overrides: SessionOverrides;
}

export interface SessionRuntimeState {
  messages: ChatMessage[];
  isLoading: boolean;
  error: string | null;
  /** The technical text behind `error`, when it says more. */
  errorDetail: string | null;
  tokenStats: TokenStats | null;
  abortController: AbortController | null;
  /** The key the record is stored under now. */
  key: string;
  /** The agent whose conversation this is (null until known). */
  agentId: string | null;
  /** Set while the session still has to be created in the database. */
  pending: PendingSession | null;
  /** Overrides written with the next save. */
  overridesToSave: SessionOverrides | null;
  /** Saves of this record run one after another on this chain. */
  saveChain: Promise<void>;
  /** A save is queued and has not started: it will pick up the newest messages. */
  saveQueued: boolean;
  lastSaveAt: number;
  /**
   * The list as the last save of this record wrote it (null before one, or
   * after one failed): a save that differs from it only in its last message
   * writes that message alone.
   */
  saved: ChatMessage[] | null;
  /**
   * The conversation as stored before a regenerate or an edit, kept until
   * the new reply's first text arrives: a failure or a stop before that
   * puts it back and stores nothing.
   */
  restore: { controller: AbortController; messages: ChatMessage[] } | null;
  /**
   * An edited question whose send failed before any reply: the stored
   * conversation stands, and the edit's text waits to be sent again.
   */
  unsentEdit: UnsentEdit | null;
}

export interface UnsentEdit {
  messageId: string;
  text: string;
}

export function getSessionKey(sessionId: string | null | undefined, isDraft: boolean): string {
  return isDraft || !sessionId ? DRAFT_KEY : sessionId;
}

export function emptyRuntimeState(key: string, agentId: string | null): SessionRuntimeState {
  return {
    messages: [],
    isLoading: false,
    error: null,
    errorDetail: null,
    tokenStats: null,
    abortController: null,
    key,
    agentId,
    pending: null,
    overridesToSave: null,
    saveChain: Promise.resolve(),
    saveQueued: false,
    lastSaveAt: 0,
    saved: null,
    restore: null,
    unsentEdit: null,
  };
}

/** The map of records by key, with the moves a draft and a session make. */
export class SessionRuntimeMap {
  private readonly records = new Map<string, SessionRuntimeState>();

  get(key: string): SessionRuntimeState | undefined {
    return this.records.get(key);
  }

  /** The key's record, created empty when it has none. */
  ensure(key: string, agentId: string | null): SessionRuntimeState {
    let state = this.records.get(key);
    if (!state) {
      state = emptyRuntimeState(key, agentId);
      this.records.set(key, state);
    }
    return state;
  }

  set(state: SessionRuntimeState): void {
    this.records.set(state.key, state);
  }

  /** True while the record is still kept (not deleted or replaced). */
  holds(state: SessionRuntimeState): boolean {
    return this.records.get(state.key) === state;
  }

  /** Stores the record under a new key; the old key is left empty. */
  move(state: SessionRuntimeState, key: string): void {
    if (this.records.get(state.key) === state) this.records.delete(state.key);
    state.key = key;
    this.records.set(key, state);
  }

  delete(key: string): SessionRuntimeState | undefined {
    const state = this.records.get(key);
    this.records.delete(key);
    return state;
  }

  values(): SessionRuntimeState[] {
    return [...this.records.values()];
  }

  clear(): void {
    this.records.clear();
  }

  loadingKeys(): Set<string> {
    const keys = new Set<string>();
    for (const [key, state] of this.records) if (key !== DRAFT_KEY && state.isLoading) keys.add(key);
    return keys;
  }
}

/** The session title: the first user message without attachment blocks, trimmed, at most 50 characters. */
export function sessionTitle(messages: readonly ChatMessage[]): string {
  const first = messages.find((m) => m.role === 'user');
  if (!first) return '';
  return first.content
    .replace(/<file_attachment[^>]*>[\s\S]*?<\/file_attachment>/g, '')
    .trim()
    .slice(0, 50);
}

export const STOP_MARKER = '*Generation stopped by user*';

/** Closes a think block left open by a reply cut short, so a marker after it shows as text. */
export function closeOpenThinking(content: string): string {
  const open = content.lastIndexOf('<think>');
  return open >= 0 && content.indexOf('</think>', open) < 0 ? `${content}</think>` : content;
}

/** A new reply of the model: nothing of it written by this program yet. */
export function newReply(id: string, content = ''): ChatMessage {
  return { id, role: 'assistant', content, added: '' };
}

/** The reply with the model's text so far; anything this program had added is gone. */
export function withReplyText(message: ChatMessage, content: string): ChatMessage {
  return { ...message, content, added: '' };
}

/**
 * Appends the program's own text to a reply and records it, so that it can be
 * told from the model's words whatever they look like.
 */
function withAdded(message: ChatMessage, content: string, added: string): ChatMessage {
  const own = message.added && message.content.endsWith(message.added) ? message.added : '';
  return { ...message, content: content + added, added: own + added };
}

export function withStopMarker(message: ChatMessage): ChatMessage {
  if (!message.content.trim()) return withAdded({ ...message, content: '' }, '', STOP_MARKER);
  return withAdded(message, closeOpenThinking(message.content), `\n\n${STOP_MARKER}`);
}

export function withErrorMarker(message: ChatMessage, text: string): ChatMessage {
  if (!message.content) return withAdded(message, '', `Error: ${text}`);
  return withAdded(message, closeOpenThinking(message.content), `\n\n*Error: ${text}*`);
}

/**
 * The messages to store for a record. A trailing empty reply still awaited
 * is left out; a reply still streaming is stored with its thinking closed
 * and marked incomplete, so after a crash it shows as cut off.
 */
export function storableMessages(state: Pick<SessionRuntimeState, 'messages' | 'isLoading' | 'restore'>): ChatMessage[] {
  // A regenerate or edit that has no text yet has changed nothing stored.
  if (state.restore) return state.restore.messages;
  const list = state.messages;
  const last = list[list.length - 1];
  if (!state.isLoading || last?.role !== 'assistant') return list;
  if (last.content === '') return list.slice(0, -1);
  return [...list.slice(0, -1), { ...last, content: closeOpenThinking(last.content), incomplete: true }];
}

const ERROR_MARKER_START = '\n\n*Error: ';
const STOP_SUFFIX = `\n\n${STOP_MARKER}`;

/**
 * A reply stored by an older version, which did not record what it added:
 * its markers are known by their text. The stop marker is unmistakable; an
 * error marker is taken as one only in the forms those versions wrote (the
 * whole reply one line "Error: …", or a last one-line paragraph "*Error: …*").
 */
function withoutLegacyMarkers(content: string): string {
  if (content.endsWith(STOP_SUFFIX)) return content.slice(0, -STOP_SUFFIX.length);
  if (content.trim() === STOP_MARKER) return '';
  if (content.startsWith('Error: ') && !content.includes('\n')) return '';
  if (content.endsWith('*')) {
    const at = content.lastIndexOf(ERROR_MARKER_START);
    if (at >= 0 && !content.slice(at + 2).includes('\n')) return content.slice(0, at);
  }
  return content;
}

/**
 * A reply as the model should see it again: without thinking sections and
 * without the stop and error markers this program added. Empty when nothing
 * of the model's own answer is left (an error-only or stop-only reply).
 */
export function replyForModel(message: Pick<ChatMessage, 'content' | 'added'>): string {
  let text = message.content;
  if (message.added === undefined) text = withoutLegacyMarkers(text);
  else if (message.added && text.endsWith(message.added)) text = text.slice(0, -message.added.length);
  // Complete thinking sections, with the line break that follows each, then
  // a section left open.
  text = text.replace(/<think>[\s\S]*?<\/think>\n?/g, '');
  const open = text.indexOf('<think>');
  if (open >= 0) text = text.slice(0, open);
  return text.trim() ? text : '';
}

/**
 * The conversation as it goes back to the model: user messages as stored,
 * replies through `replyForModel`, and replies with nothing left dropped.
 */
export function requestHistory(messages: readonly ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (const m of messages) {
    if (m.role !== 'assistant') {
      out.push(m);
      continue;
    }
    const content = replyForModel(m);
    if (content) out.push(content === m.content ? m : { ...m, content });
  }
  return out;
}
