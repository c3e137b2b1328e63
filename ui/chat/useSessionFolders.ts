// The selected agent's session folders: the list (with its default folder
// made on the first visit), adding, renaming and deleting folders, and the
// placement of sessions in folders and pins.
import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import {
  createSessionFolder,
  deleteSessionFolder,
  getSessionFolders,
  moveSessionToFolder as dbMoveSessionToFolder,
  toggleSessionPin as dbToggleSessionPin,
  updateSessionFolder,
  type Agent,
  type AgentSession,
  type SessionFolder,
} from '../db';

/** The name of the folder every agent starts with. */
export const DEFAULT_FOLDER_NAME = 'Favorites';

/**
 * Per agent, the folder list read that may create the default folder: one at
 * a time, so two reads at once never create it twice.
 */
const folderReads = new Map<string, Promise<SessionFolder[]>>();

/** The agent's folders; the default folder is created when it has none. */
export function readAgentFolders(agentId: string, defaultName = DEFAULT_FOLDER_NAME): Promise<SessionFolder[]> {
  const read = async () => {
    const list = await getSessionFolders(agentId);
    if (list.length > 0) return list;
    return [await createSessionFolder({ id: crypto.randomUUID(), agentId, name: defaultName, sortOrder: 0, isDefault: true })];
  };
  const previous = folderReads.get(agentId) ?? Promise.resolve();
  const current = previous.then(read, read);
  folderReads.set(agentId, current);
  const forget = () => {
    if (folderReads.get(agentId) === current) folderReads.delete(agentId);
  };
  current.then(forget, forget);
  return current;
}

export interface SessionFoldersHost {
  agentRef: MutableRefObject<Agent | null>;
  mounted: MutableRefObject<boolean>;
  sessionsRef: MutableRefObject<AgentSession[]>;
  refreshSessions: () => Promise<void>;
  /** The sessions of a deleted folder are gone from the database. */
  onSessionsDeleted: (ids: Set<string>) => void;
}

export function useSessionFolders(host: SessionFoldersHost) {
  const { agentRef, mounted, sessionsRef, refreshSessions } = host;
  const hostRef = useRef(host);
  hostRef.current = host;
  const [folders, setFolders] = useState<SessionFolder[]>([]);
  const foldersRef = useRef(folders);
  foldersRef.current = folders;

  const refreshFolders = useCallback(async () => {
    const agent = agentRef.current;
    if (!agent) return;
    try {
      const list = await readAgentFolders(agent.id);
      if (agentRef.current?.id === agent.id && mounted.current) setFolders(list);
    } catch (e) {
      console.error('Failed to load folders:', e);
    }
  }, [agentRef, mounted]);

  const addFolder = useCallback(
    async (name: string) => {
      const agent = agentRef.current;
      if (!agent) throw new Error('No agent selected');
      const folder = await createSessionFolder({
        id: crypto.randomUUID(),
        agentId: agent.id,
        name,
        sortOrder: foldersRef.current.length,
        isDefault: false,
      });
      await refreshFolders();
      return folder;
    },
    [agentRef, refreshFolders],
  );

  const renameFolder = useCallback(
    async (folderId: string, name: string) => {
      await updateSessionFolder(folderId, { name });
      await refreshFolders();
    },
    [refreshFolders],
  );

  /** Deletes a folder and its sessions. */
  const removeFolder = useCallback(
    async (folderId: string) => {
      const inFolder = new Set(sessionsRef.current.filter((s) => s.folderId === folderId).map((s) => s.id));
      await deleteSessionFolder(folderId);
      hostRef.current.onSessionsDeleted(inFolder);
      await refreshFolders();
      await refreshSessions();
    },
    [sessionsRef, refreshFolders, refreshSessions],
  );

  const moveSessionToFolder = useCallback(
    async (sessionId: string, folderId: string | null) => {
      await dbMoveSessionToFolder(sessionId, folderId);
      await refreshSessions();
    },
    [refreshSessions],
  );

  const toggleSessionPin = useCallback(
    async (sessionId: string, pinned: boolean) => {
      await dbToggleSessionPin(sessionId, pinned);
      await refreshSessions();
    },
    [refreshSessions],
  );

  return { folders, setFolders, refreshFolders, addFolder, renameFolder, removeFolder, moveSessionToFolder, toggleSessionPin };
}
