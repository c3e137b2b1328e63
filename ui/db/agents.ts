// Agents: named assistant configurations (icon, default model, system prompt,
// sampling parameters), the two built-in agents, and how an agent, a
// session's snapshot and its overrides combine into what a chat uses.
import type { Database, SqlValue } from '../platform';
import { requireConnection } from './connection';
import { normalizeTimestamp, nowIso } from './timestamps';

/** Sampling parameters, sent to Ollama as the chat's options. */
export interface ModelParams {
  temperature: number;
  top_p: number;
  top_k: number;
}

/** The parameters of a new agent; also the column default of `params_json`. */
export const DEFAULT_PARAMS: Readonly<ModelParams> = Object.freeze({ temperature: 0.8, top_p: 0.9, top_k: 40 });

export const DEFAULT_AGENT_ID = 'default';

export interface Agent {
  id: string;
  name: string;
  description?: string;
  icon: string;
  defaultModelId: string | null;
  systemPrompt: string;
  params: ModelParams;
  isDeletable: boolean;
  pinned: boolean;
  sortOrder: number;
  createdAt: string;
  updatedAt: string;
}

/** An agent to store: the timestamps are set by `createAgent`. */
export type NewAgent = Omit<Agent, 'createdAt' | 'updatedAt'> & { createdAt?: string; updatedAt?: string };

/** The configuration a chat uses; a session's snapshot has this shape. */
export interface SessionConfig {
  modelId: string | null;
  systemPrompt: string;
  params: ModelParams;
}

/**
 * A session's own changes. An absent or null field is not overridden; an
 * empty prompt or a parameter of 0 is a real override.
 */
export interface SessionOverrides {
  modelId?: string | null;
  systemPrompt?: string | null;
  params?: Partial<Record<keyof ModelParams, number | null>> | null;
}

export interface AgentDefinition {
  id: string;
  name: string;
  description: string;
  icon: string;
  systemPrompt: string;
  isDeletable: boolean;
  pinned?: boolean;
  sortOrder?: number;
}

const FRONTEND_DEV_PROMPT = [
  'You are a front-end development assistant. Follow these rules when you generate code:',
  '1. Style with Tailwind CSS from its CDN script: <script src="https://cdn.tailwindcss.com"></script>.',
  '2. Use Lucide icons as static SVG files from https://cdn.jsdelivr.net/npm/lucide-static@latest/icons/{name}.svg, one per icon; never hand-write SVG paths.',
  '3. Put all pages of a feature in a single HTML file.',
  '4. Write clean, modern, responsive code.',
].join('\n');

/** The built-in agents, in the order they are created. */
export const BUILTIN_AGENTS: readonly AgentDefinition[] = [
  {
    id: DEFAULT_AGENT_ID,
    name: 'Kestrix',
    description: 'Your default AI assistant',
    icon: '🤖',
    systemPrompt: '',
    isDeletable: false,
    pinned: true,
    sortOrder: 0,
  },
  {
    id: 'frontend-dev',
    name: 'Frontend Dev',
    description: 'Frontend development assistant for HTML/CSS/JS',
    icon: '🎨',
    systemPrompt: FRONTEND_DEV_PROMPT,
    isDeletable: true,
    pinned: false,
    sortOrder: 1,
  },
];

// ---- pure functions ---------------------------------------------------------

/** A complete snapshot; an empty object means the session never had one. */
function isCompleteSnapshot(snapshot: Partial<SessionConfig> | null | undefined): snapshot is SessionConfig {
  return !!snapshot && typeof snapshot.systemPrompt === 'string' && !!snapshot.params && typeof snapshot.params === 'object';
}

/**
 * The configuration in force: per field the override when it is set, else
 * the snapshot's value. Without a snapshot, the agent's current defaults are
 * the base.
 */
export function resolveSessionConfig(
  agent: Agent,
  snapshot: Partial<SessionConfig> | null | undefined,
  overrides: SessionOverrides | null | undefined,
): SessionConfig {
  const base: SessionConfig = isCompleteSnapshot(snapshot)
    ? snapshot
    : { modelId: agent.defaultModelId, systemPrompt: agent.systemPrompt, params: agent.params };
  const o = overrides ?? {};
  const p = o.params ?? {};
  return {
    modelId: o.modelId ?? base.modelId ?? null,
    systemPrompt: o.systemPrompt ?? base.systemPrompt,
    params: {
      temperature: p.temperature ?? base.params.temperature,
      top_p: p.top_p ?? base.params.top_p,
      top_k: p.top_k ?? base.params.top_k,
    },
  };
}

/** True when the configuration differs from the agent's own defaults in any field. */
export function isSessionOverridden(agent: Agent, config: SessionConfig): boolean {
  return (
    config.modelId !== agent.defaultModelId ||
    config.systemPrompt !== agent.systemPrompt ||
    config.params.temperature !== agent.params.temperature ||
    config.params.top_p !== agent.params.top_p ||
    config.params.top_k !== agent.params.top_k
  );
}

/** The agent's configuration now, to keep with a new session. */
export function createSessionSnapshot(agent: Agent): SessionConfig {
  return { modelId: agent.defaultModelId, systemPrompt: agent.systemPrompt, params: { ...agent.params } };
}

export function buildAgentFromDefinition(definition: AgentDefinition): Agent {
  const now = nowIso();
  return {
    id: definition.id,
    name: definition.name,
    description: definition.description,
    icon: definition.icon,
    defaultModelId: null,
    systemPrompt: definition.systemPrompt,
    params: { ...DEFAULT_PARAMS },
    isDeletable: definition.isDeletable,
    pinned: definition.pinned ?? false,
    sortOrder: definition.sortOrder ?? 0,
    createdAt: now,
    updatedAt: now,
  };
}

export function getDefaultAgentDefinition(): Agent {
  const definition = BUILTIN_AGENTS.find((d) => d.id === DEFAULT_AGENT_ID);
  if (!definition) throw new Error('Default agent config not found');
  return buildAgentFromDefinition(definition);
}

// ---- rows -------------------------------------------------------------------

interface AgentRow {
  id: string;
  name: string;
  description: string | null;
  icon: string | null;
  default_model_id: string | null;
  system_prompt: string;
  params_json: string;
  is_deletable: number;
  pinned: number;
  sort_order: number;
  created_at: string;
  updated_at: string;
}

function rowToAgent(row: AgentRow): Agent {
  const agent: Agent = {
    id: row.id,
    name: row.name,
    icon: row.icon ?? '🤖',
    defaultModelId: row.default_model_id ?? null,
    systemPrompt: row.system_prompt ?? '',
    // A malformed value fails the whole read, on purpose: it is not guessed at.
    params: JSON.parse(row.params_json) as ModelParams,
    isDeletable: row.is_deletable === 1,
    pinned: row.pinned === 1,
    sortOrder: row.sort_order ?? 0,
    createdAt: normalizeTimestamp(row.created_at),
    updatedAt: normalizeTimestamp(row.updated_at),
  };
  if (row.description) agent.description = row.description;
  return agent;
}

/** The twelve column values of an agent, in the order of the INSERT below. */
function agentValues(agent: Agent): SqlValue[] {
  return [
    agent.id,
    agent.name,
    agent.description || null,
    agent.icon,
    agent.defaultModelId || null,
    agent.systemPrompt,
    JSON.stringify(agent.params),
    agent.isDeletable ? 1 : 0,
    agent.pinned ? 1 : 0,
    agent.sortOrder || 0,
    agent.createdAt,
    agent.updatedAt,
  ];
}

const INSERT_AGENT =
  'INSERT INTO agents (id, name, description, icon, default_model_id, system_prompt, params_json, is_deletable, pinned, sort_order, created_at, updated_at) ' +
  'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)';

/** Inserts a complete agent record on the given connection (also used by the migrations). */
export async function insertAgent(db: Database, agent: Agent): Promise<void> {
  await db.execute(INSERT_AGENT, agentValues(agent));
}

// ---- data access --------------------------------------------------------------

export async function getAgents(): Promise<Agent[]> {
  const rows = await requireConnection().select<AgentRow[]>(
    'SELECT * FROM agents ORDER BY pinned DESC, sort_order ASC, created_at ASC',
  );
  return rows.map(rowToAgent);
}

export async function getAgent(id: string): Promise<Agent | null> {
  const rows = await requireConnection().select<AgentRow[]>('SELECT * FROM agents WHERE id = $1', [id]);
  return rows.length > 0 ? rowToAgent(rows[0]) : null;
}

/** Stores a new agent with both timestamps now; returns the stored record. */
export async function createAgent(agent: NewAgent): Promise<Agent> {
  const db = requireConnection();
  const now = nowIso();
  const stored: Agent = { ...agent, createdAt: now, updatedAt: now };
  await insertAgent(db, stored);
  return stored;
}

/** Merges the changes over the stored agent and writes every field; null for an unknown id. */
export async function updateAgent(id: string, changes: Partial<Agent>): Promise<Agent | null> {
  const db = requireConnection();
  const current = await getAgent(id);
  if (!current) return null;
  const merged: Agent = { ...current, ...changes, id, updatedAt: nowIso() };
  const v = agentValues(merged);
  await db.execute(
    'UPDATE agents SET name = $2, description = $3, icon = $4, default_model_id = $5, system_prompt = $6, ' +
      'params_json = $7, is_deletable = $8, pinned = $9, sort_order = $10, updated_at = $11 WHERE id = $1',
    [id, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], merged.updatedAt],
  );
  return merged;
}

/**
 * Deletes an agent, and with it its sessions and their messages (by cascade;
 * its folders stay). The default agent and agents marked not deletable are
 * refused with false.
 */
export async function deleteAgent(id: string): Promise<boolean> {
  if (id === DEFAULT_AGENT_ID) {
    console.warn('Cannot delete default agent');
    return false;
  }
  const db = requireConnection();
  const agent = await getAgent(id);
  if (!agent || !agent.isDeletable) return false;
  await db.execute('DELETE FROM agents WHERE id = $1', [id]);
  console.log(`Agent ${id} deleted successfully`);
  return true;
}

/** The default agent, created from its definition when it is missing. */
export async function ensureDefaultAgent(): Promise<Agent> {
  return (await getAgent(DEFAULT_AGENT_ID)) ?? createAgent(getDefaultAgentDefinition());
}

/** Numbers the given agents from 1 in the given order, one statement each. */
export async function reorderAgents(ids: string[]): Promise<void> {
  const db = requireConnection();
  for (const [i, id] of ids.entries()) {
    await db.execute("UPDATE agents SET sort_order = $2, updated_at = datetime('now') WHERE id = $1", [id, i + 1]);
  }
}
