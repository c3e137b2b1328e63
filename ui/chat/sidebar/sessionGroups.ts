// Sorting a session list into the sidebar's groups, and the order a drag
// gives the agents.
import type { AgentSession } from '../../db';
import { parseDbTimestamp } from '../../db/timestamps';

export interface SessionGroups {
  /** Sessions of each folder, by folder id, in list order. */
  byFolder: Map<string, AgentSession[]>;
  pinned: AgentSession[];
  today: AgentSession[];
  thisWeek: AgentSession[];
  earlier: AgentSession[];
}

/**
 * Each session goes to exactly one group, tested in order: its folder (even
 * when pinned), Pinned, Today (from local midnight), This Week (from the
 * local midnight of the last Sunday), Earlier.
 */
export function groupSessions(sessions: AgentSession[], now: Date = new Date()): SessionGroups {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const weekStart = new Date(now.getFullYear(), now.getMonth(), now.getDate() - now.getDay()).getTime();
  const groups: SessionGroups = { byFolder: new Map(), pinned: [], today: [], thisWeek: [], earlier: [] };
  for (const s of sessions) {
    if (s.folderId) {
      const list = groups.byFolder.get(s.folderId);
      if (list) list.push(s);
      else groups.byFolder.set(s.folderId, [s]);
      continue;
    }
    if (s.pinned) {
      groups.pinned.push(s);
      continue;
    }
    const created = parseDbTimestamp(s.createdAt).getTime();
    if (created >= today) groups.today.push(s);
    else if (created >= weekStart) groups.thisWeek.push(s);
    else groups.earlier.push(s);
  }
  return groups;
}

/** Case-insensitive match of the search as typed; a blank search matches everything. */
export function matchesSearch(search: string, ...texts: Array<string | null | undefined>): boolean {
  if (search.trim() === '') return true;
  const needle = search.toLowerCase();
  return texts.some((t) => typeof t === 'string' && t.toLowerCase().includes(needle));
}

/**
 * The full order of the agents after the listed ones were reordered: the
 * listed agents take the places the listed agents held, in their new order;
 * agents hidden by a search keep their places.
 */
export function mergeReorder(allIds: string[], listedInNewOrder: string[]): string[] {
  const listed = new Set(listedInNewOrder);
  let next = 0;
  return allIds.map((id) => (listed.has(id) ? listedInNewOrder[next++] : id));
}
