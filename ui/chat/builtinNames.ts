// Texts the program stored itself (the default agent's description, an
// agent's first folder) are kept in English in the database and shown in
// the window's language. Once the user has changed one, it is theirs and
// shows as stored.
import type { TFunction } from 'i18next';
import { BUILTIN_AGENTS, DEFAULT_AGENT_ID, type Agent, type SessionFolder } from '../db';
import { DEFAULT_FOLDER_NAME } from './useSessionFolders';

const DEFAULT_DESCRIPTION = BUILTIN_AGENTS.find((a) => a.id === DEFAULT_AGENT_ID)?.description;

export function shownAgentDescription(agent: Pick<Agent, 'id' | 'description'>, t: TFunction): string | undefined {
  if (agent.id === DEFAULT_AGENT_ID && agent.description === DEFAULT_DESCRIPTION) return t('chat.agents.defaultDescription');
  return agent.description;
}

export function shownFolderName(folder: Pick<SessionFolder, 'name' | 'isDefault'>, t: TFunction): string {
  return folder.isDefault && folder.name === DEFAULT_FOLDER_NAME ? t('chat.sessionList.defaultFolderName') : folder.name;
}
