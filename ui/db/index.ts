// The page's local database "chat.db": connection and migrations, agents,
// sessions, messages and folders, the model capability cache and model usage.
export { DATABASE_URL, getConnection, getConnectionSync } from './connection';
export { initDatabase, createSchema, runMigrations, getSchemaVersion } from './migrations';
export {
  DEFAULT_PARAMS,
  DEFAULT_AGENT_ID,
  BUILTIN_AGENTS,
  resolveSessionConfig,
  isSessionOverridden,
  createSessionSnapshot,
  buildAgentFromDefinition,
  getDefaultAgentDefinition,
  getAgents,
  getAgent,
  createAgent,
  updateAgent,
  deleteAgent,
  ensureDefaultAgent,
  reorderAgents,
} from './agents';
export type { Agent, NewAgent, AgentDefinition, ModelParams, SessionConfig, SessionOverrides } from './agents';
export {
  getAgentSessions,
  getAgentSession,
  createAgentSession,
  updateAgentSession,
  updateAgentSessionMessages,
  updateAgentSessionMessageAt,
  updateAgentSessionOverrides,
  getAgentSessionMessages,
  deleteAgentSession,
  deleteAgentSessions,
  countAgentSessions,
  moveSessionToFolder,
  toggleSessionPin,
  getSessionFolders,
  getSessionFolder,
  createSessionFolder,
  updateSessionFolder,
  deleteSessionFolder,
} from './sessions';
export type { AgentSession, NewAgentSession, ChatMessage, SessionFolder, NewSessionFolder } from './sessions';
export {
  setCachedModelCapabilities,
  getBatchCachedModelCapabilities,
  updateModelUsage,
  getAllModelUsageTimes,
} from './modelCache';
export type { ModelDigest } from './modelCache';
export { nowIso, normalizeTimestamp, parseDbTimestamp } from './timestamps';
