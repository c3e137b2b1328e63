// Chat sessions of an agent, their messages (one JSON list per session,
// replaced whole on every save) and the agent's session folders.
import { requireConnection } from './connection';
import type { SessionConfig, SessionOverrides } from './agents';
import { normalizeTimestamp, nowIso } from './timestamps';

export interface AgentSession {
  id: string;
  agentId: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  messageCount: number;
  overrides: SessionOverrides;
  /** The agent's configuration when the session was made; {} when never set. */
  snapshot: Partial<SessionConfig>;
  folderId: string | null;
  pinned: boolean;
}

/** A session to store: timestamps and count are set by `createAgentSession`. */
export type NewAgentSession = Omit<AgentSession, 'createdAt' | 'updatedAt' | 'messageCount' | 'folderId' | 'pinned'> & {
  folderId?: string | null;
  pinned?: boolean;
};

/** One stored message. Images are base64 data, on user messages only. */
export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant' | 'system';
  content: string;
  images?: string[];
  /**
   * Set on a reply that was still streaming when the list was saved. A reply
   * loaded with it and no stream running was cut off (the program ended).
   */
  incomplete?: boolean;
  /**
   * On a reply: the text this program wrote at the end of `content` (a stop
   * or error marker), "" when it wrote none. It is shown with the reply and
   * never sent back to the model. Replies stored by older versions have no
   * such field; their markers are known by their text.
   */
  added?: string;
}

export interface SessionFolder {
  id: string;
  agentId: string | null;
  name: string;
  sortOrder: number;
  isDefault: boolean;
  createdAt: string;
  updatedAt: string;
}

export type NewSessionFolder = Omit<SessionFolder, 'createdAt' | 'updatedAt'> & { createdAt?: string; updatedAt?: string };

interface SessionRow {
  id: string;
  agent_id: string;
  title: string;
  created_at: string;
  updated_at: string;
  message_count: number;
  overrides_json: string;
  snapshot_json: string;
  folder_id: string | null;
  pinned: number | null;
}

interface FolderRow {
  id: string;
  agent_id: string | null;
  name: string;
  sort_order: number;
  is_default: number | null;
  created_at: string;
  updated_at: string;
}

// Malformed overrides or snapshot JSON fails the read with the parser's error.
function rowToSession(row: SessionRow): AgentSession {
  return {
    id: row.id,
    agentId: row.agent_id,
    title: row.title,
    createdAt: normalizeTimestamp(row.created_at),
    updatedAt: normalizeTimestamp(row.updated_at),
    messageCount: row.message_count,
    overrides: JSON.parse(row.overrides_json),
    snapshot: JSON.parse(row.snapshot_json),
    folderId: row.folder_id ?? null,
    pinned: row.pinned === 1,
  };
}

function rowToFolder(row: FolderRow): SessionFolder {
  return {
    id: row.id,
    agentId: row.agent_id ?? null,
    name: row.name,
    sortOrder: row.sort_order,
    isDefault: row.is_default === 1,
    createdAt: normalizeTimestamp(row.created_at),
    updatedAt: normalizeTimestamp(row.updated_at),
  };
}

// ---- sessions ---------------------------------------------------------------

/** The agent's sessions: pinned first, then newest first. */
export async function getAgentSessions(agentId: string): Promise<AgentSession[]> {
  const rows = await requireConnection().select<SessionRow[]>(
    'SELECT * FROM agent_sessions WHERE agent_id = $1 ORDER BY pinned DESC, created_at DESC',
    [agentId],
  );
  return rows.map(rowToSession);
}

export async function getAgentSession(id: string): Promise<AgentSession | null> {
  const rows = await requireConnection().select<SessionRow[]>('SELECT * FROM agent_sessions WHERE id = $1', [id]);
  return rows.length > 0 ? rowToSession(rows[0]) : null;
}

/**
 * Stores a new session with both timestamps now, and its messages when there
 * are any (a session without messages has no message row).
 */
export async function createAgentSession(session: NewAgentSession, messages: ChatMessage[] = []): Promise<AgentSession> {
  const db = requireConnection();
  const now = nowIso();
  const stored: AgentSession = {
    ...session,
    createdAt: now,
    updatedAt: now,
    messageCount: messages.length,
    folderId: session.folderId ?? null,
    pinned: session.pinned ?? false,
  };
  await db.execute(
    'INSERT INTO agent_sessions (id, agent_id, title, created_at, updated_at, message_count, overrides_json, snapshot_json, folder_id, pinned) ' +
      'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)',
    [
      stored.id,
      stored.agentId,
      stored.title,
      stored.createdAt,
      stored.updatedAt,
      stored.messageCount,
      JSON.stringify(stored.overrides ?? {}),
      JSON.stringify(stored.snapshot ?? {}),
      stored.folderId,
      stored.pinned ? 1 : 0,
    ],
  );
  if (messages.length > 0) {
    await db.execute('INSERT INTO agent_session_messages (session_id, messages) VALUES ($1, $2)', [
      stored.id,
      JSON.stringify(messages),
    ]);
  }
  return stored;
}

/**
 * Merges the changes over the stored session and writes every field but the
 * messages; null for an unknown id.
 */
export async function updateAgentSession(id: string, changes: Partial<AgentSession>): Promise<AgentSession | null> {
  const db = requireConnection();
  const current = await getAgentSession(id);
  if (!current) return null;
  const merged: AgentSession = { ...current, ...changes, id, updatedAt: nowIso() };
  await db.execute(
    'UPDATE agent_sessions SET title = $2, updated_at = $3, message_count = $4, overrides_json = $5, snapshot_json = $6, ' +
      'folder_id = $7, pinned = $8 WHERE id = $1',
    [
      id,
      merged.title,
      merged.updatedAt,
      merged.messageCount,
      JSON.stringify(merged.overrides ?? {}),
      JSON.stringify(merged.snapshot ?? {}),
      merged.folderId ?? null,
      merged.pinned ? 1 : 0,
    ],
  );
  return merged;
}

/**
 * Saves the whole message list, then the count. The list is written first,
 * so a crash between the two leaves the messages saved and only the count
 * behind until the next save.
 */
export async function updateAgentSessionMessages(id: string, messages: ChatMessage[]): Promise<void> {
  const db = requireConnection();
  await db.execute(
    'INSERT INTO agent_session_messages (session_id, messages) VALUES ($1, $2) ON CONFLICT(session_id) DO UPDATE SET messages = $2',
    [id, JSON.stringify(messages)],
  );
  await db.execute("UPDATE agent_sessions SET message_count = $2, updated_at = datetime('now') WHERE id = $1", [
    id,
    messages.length,
  ]);
}

/**
 * Writes one message of a stored list in place, or appends it when `index`
 * is the stored list's length, without sending the rest of the list again;
 * then the count. A streaming reply is saved this way every few seconds,
 * whatever the length of the conversation before it. Nothing is written,
 * and the answer is false, unless the stored list has `storedLength`
 * messages and the one before `index` has the id `previousId`: the caller
 * then saves the whole list.
 */
export async function updateAgentSessionMessageAt(
  id: string,
  index: number,
  message: ChatMessage,
  storedLength: number,
  previousId: string,
): Promise<boolean> {
  const db = requireConnection();
  const { rowsAffected } = await db.execute(
    `UPDATE agent_session_messages SET messages = json_set(messages, '$[' || CAST($2 AS INTEGER) || ']', json($3))
     WHERE session_id = $1 AND json_valid(messages) AND json_type(messages) = 'array'
       AND json_array_length(messages) = $4
       AND json_extract(messages, '$[' || (CAST($2 AS INTEGER) - 1) || '].id') IS $5`,
    [id, index, JSON.stringify(message), storedLength, previousId],
  );
  if (rowsAffected === 0) return false;
  await db.execute("UPDATE agent_sessions SET message_count = $2, updated_at = datetime('now') WHERE id = $1", [
    id,
    Math.max(storedLength, index + 1),
  ]);
  return true;
}

export async function updateAgentSessionOverrides(id: string, overrides: SessionOverrides): Promise<void> {
  await requireConnection().execute(
    "UPDATE agent_sessions SET overrides_json = $2, updated_at = datetime('now') WHERE id = $1",
    [id, JSON.stringify(overrides)],
  );
}

/** The session's messages; an empty list when it has none or they cannot be read. */
export async function getAgentSessionMessages(id: string): Promise<ChatMessage[]> {
  const rows = await requireConnection().select<{ messages: string }[]>(
    'SELECT messages FROM agent_session_messages WHERE session_id = $1',
    [id],
  );
  if (rows.length === 0) return [];
  try {
    const list = JSON.parse(rows[0].messages);
    return Array.isArray(list) ? list : [];
  } catch (e) {
    console.error('Failed to parse session messages:', e);
    return [];
  }
}

/** Deletes a session; its message row goes with it by cascade. */
export async function deleteAgentSession(id: string): Promise<void> {
  await requireConnection().execute('DELETE FROM agent_sessions WHERE id = $1', [id]);
  console.log(`Agent session ${id} deleted successfully`);
}

/** Deletes every session of an agent; returns how many there were. */
/** How many sessions an agent has. */
export async function countAgentSessions(agentId: string): Promise<number> {
  const rows = await requireConnection().select<{ count: number }[]>(
    'SELECT COUNT(*) as count FROM agent_sessions WHERE agent_id = $1',
    [agentId],
  );
  return rows[0]?.count ?? 0;
}

export async function deleteAgentSessions(agentId: string): Promise<number> {
  const db = requireConnection();
  const count = await countAgentSessions(agentId);
  await db.execute('DELETE FROM agent_sessions WHERE agent_id = $1', [agentId]);
  if (count > 0) console.log(`Deleted ${count} sessions for agent ${agentId}`);
  return count;
}

/** Puts a session into a folder, or takes it out with null. */
export async function moveSessionToFolder(id: string, folderId: string | null): Promise<void> {
  await requireConnection().execute(
    "UPDATE agent_sessions SET folder_id = $2, updated_at = datetime('now') WHERE id = $1",
    [id, folderId],
  );
}

export async function toggleSessionPin(id: string, pinned: boolean): Promise<void> {
  await requireConnection().execute("UPDATE agent_sessions SET pinned = $2, updated_at = datetime('now') WHERE id = $1", [
    id,
    pinned ? 1 : 0,
  ]);
}

// ---- folders ------------------------------------------------------------------

/** The agent's folders by their order, then by creation time. */
export async function getSessionFolders(agentId: string): Promise<SessionFolder[]> {
  const rows = await requireConnection().select<FolderRow[]>(
    'SELECT * FROM session_folders WHERE agent_id = $1 ORDER BY sort_order ASC, created_at ASC',
    [agentId],
  );
  return rows.map(rowToFolder);
}

export async function getSessionFolder(id: string): Promise<SessionFolder | null> {
  const rows = await requireConnection().select<FolderRow[]>('SELECT * FROM session_folders WHERE id = $1', [id]);
  return rows.length > 0 ? rowToFolder(rows[0]) : null;
}

export async function createSessionFolder(folder: NewSessionFolder): Promise<SessionFolder> {
  const db = requireConnection();
  const now = nowIso();
  const stored: SessionFolder = { ...folder, createdAt: now, updatedAt: now };
  await db.execute(
    'INSERT INTO session_folders (id, agent_id, name, sort_order, is_default, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7)',
    [
      stored.id,
      stored.agentId,
      stored.name,
      stored.sortOrder || 0,
      stored.isDefault ? 1 : 0,
      stored.createdAt,
      stored.updatedAt,
    ],
  );
  return stored;
}

/**
 * Renames or reorders a folder; null for an unknown id. Other changed fields
 * come back in the result but are not stored.
 */
export async function updateSessionFolder(id: string, changes: Partial<SessionFolder>): Promise<SessionFolder | null> {
  const db = requireConnection();
  const current = await getSessionFolder(id);
  if (!current) return null;
  const merged: SessionFolder = { ...current, ...changes, id, updatedAt: nowIso() };
  await db.execute('UPDATE session_folders SET name = $2, sort_order = $3, updated_at = $4 WHERE id = $1', [
    id,
    merged.name,
    merged.sortOrder || 0,
    merged.updatedAt,
  ]);
  return merged;
}

/** Deletes a folder together with the sessions in it (and their messages). */
export async function deleteSessionFolder(id: string): Promise<void> {
  const db = requireConnection();
  await db.execute('DELETE FROM agent_sessions WHERE folder_id = $1', [id]);
  await db.execute('DELETE FROM session_folders WHERE id = $1', [id]);
}
