// The sessions of the selected agent, grouped into folders, Pinned, Today,
// This Week and Earlier, with the session and folder menus, folder editing
// and the delete confirmations.
import {
  Check,
  ChevronDown,
  ChevronRight,
  Folder,
  FolderOpen,
  MessageSquare,
  MoreHorizontal,
  Pencil,
  Pin,
  PinOff,
  Plus,
  Trash2,
  X,
} from 'lucide-react';
import { useMemo, useState, type KeyboardEvent, type MouseEvent } from 'react';
import type { AgentSession, SessionFolder } from '../../db';
import { useTranslation } from '../../foundation/i18n';
import { joinClassNames } from '../../foundation/ui/classNames';
import { Tooltip } from '../../foundation/ui/Tooltip';
import { FloatingLayer, menuItemClass } from './FloatingLayer';
import { shownFolderName } from '../builtinNames';
import { groupSessions } from './sessionGroups';

export interface SessionListProps {
  sessions: AgentSession[];
  /** The list is a search's result: an empty one says nothing matched. */
  searching?: boolean;
  currentSessionId: string | null;
  loadingSessions: Set<string>;
  folders: SessionFolder[];
  onLoadSession: (sessionId: string) => void;
  onDeleteSession: (sessionId: string) => void;
  onMoveToFolder: (sessionId: string, folderId: string | null) => void;
  onTogglePin: (sessionId: string, pinned: boolean) => void;
  onAddFolder: (name: string) => void;
  onRenameFolder: (folderId: string, name: string) => void;
  onRemoveFolder: (folderId: string) => void;
}

type Menu =
  | { kind: 'session'; session: AgentSession; x: number; y: number }
  | { kind: 'folder'; folder: SessionFolder; x: number; y: number };
type Confirm = { kind: 'session' | 'folder'; id: string; x: number; y: number };

/** The pointer's place, or for a key press the element's lower left corner. */
function pointAt(e: MouseEvent<HTMLElement>): { x: number; y: number } {
  if (e.clientX !== 0 || e.clientY !== 0) return { x: e.clientX, y: e.clientY };
  const r = e.currentTarget.getBoundingClientRect();
  return { x: r.left, y: r.bottom };
}

function onActivateKey(action: () => void) {
  return (e: KeyboardEvent<HTMLElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      action();
    }
  };
}

const sectionHeading =
  'flex w-full items-center gap-1 px-2 pt-3 pb-1 text-[11px] font-semibold tracking-wide text-gray-500 uppercase dark:text-gray-400';

function FolderNameInput({ initial, onCommit, onCancel }: { initial: string; onCommit: (name: string) => void; onCancel: () => void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(initial);
  const commit = () => {
    const name = value.trim();
    if (name) onCommit(name);
  };
  return (
    <div className="flex items-center gap-1 px-2 py-1" onClick={(e) => e.stopPropagation()}>
      <input
        autoFocus
        data-testid="folder-name-input"
        value={value}
        placeholder={t('chat.sessionList.folderNamePlaceholder')}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onCancel();
          }
        }}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        className="min-w-0 flex-1 rounded border border-blue-400 bg-white px-2 py-1 text-sm text-gray-900 outline-none dark:bg-gray-900 dark:text-gray-100"
      />
      <button type="button" aria-label={t('common.save')} onClick={commit} className="rounded p-1 text-green-600 hover:bg-green-50 dark:hover:bg-green-900/30">
        <Check aria-hidden className="h-3.5 w-3.5" />
      </button>
      <button type="button" aria-label={t('common.cancel')} onClick={onCancel} className="rounded p-1 text-gray-500 hover:bg-gray-100 dark:hover:bg-gray-700">
        <X aria-hidden className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}

export function SessionList({
  sessions,
  currentSessionId,
  loadingSessions,
  folders,
  onLoadSession,
  onDeleteSession,
  onMoveToFolder,
  onTogglePin,
  onAddFolder,
  onRenameFolder,
  onRemoveFolder,
  searching = false,
}: SessionListProps) {
  const { t } = useTranslation();
  const groups = useMemo(() => groupSessions(sessions), [sessions]);
  const [expandedFolders, setExpandedFolders] = useState<Set<string>>(() => new Set());
  const [pinnedOpen, setPinnedOpen] = useState(true);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [creatingFolder, setCreatingFolder] = useState(false);
  const [renamingFolder, setRenamingFolder] = useState<string | null>(null);

  const closeAll = () => {
    setMenu(null);
    setConfirm(null);
  };

  const toggleFolder = (id: string) =>
    setExpandedFolders((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  if (sessions.length === 0) {
    return (
      <div data-testid="session-list-empty" className="flex flex-col items-center gap-2 px-4 py-10 text-center text-sm text-gray-400 dark:text-gray-500">
        <MessageSquare aria-hidden className="h-8 w-8 opacity-60" />
        <span>{t(searching ? 'chat.sessionList.noMatch' : 'chat.sessionList.noHistory')}</span>
      </div>
    );
  }

  const openSessionMenu = (e: MouseEvent<HTMLElement>, session: AgentSession) => {
    e.preventDefault();
    e.stopPropagation();
    setConfirm(null);
    setMenu({ kind: 'session', session, ...pointAt(e) });
  };

  const renderSession = (s: AgentSession, indented = false) => {
    const current = s.id === currentSessionId;
    const loading = loadingSessions.has(s.id);
    return (
      <div
        key={s.id}
        role="button"
        tabIndex={0}
        data-testid="session-row"
        data-session-id={s.id}
        aria-current={current ? 'true' : undefined}
        onClick={() => onLoadSession(s.id)}
        onKeyDown={onActivateKey(() => onLoadSession(s.id))}
        onContextMenu={(e) => openSessionMenu(e, s)}
        className={joinClassNames(
          'group relative flex cursor-pointer items-center gap-2 rounded-lg border-l-2 py-1.5 pr-1 pl-2 outline-none focus-visible:ring-2 focus-visible:ring-blue-500',
          indented && 'ml-4',
          current ? 'bg-blue-50 dark:bg-blue-900/30' : 'hover:bg-gray-100 dark:hover:bg-gray-800',
          loading ? 'animate-pulse border-blue-500' : 'border-transparent',
        )}
      >
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1">
            {s.pinned && <Pin aria-hidden data-testid="pin-mark" className="h-3 w-3 shrink-0 text-blue-500" />}
            <span
              className={joinClassNames(
                'truncate text-sm',
                current ? 'font-medium text-blue-700 dark:text-blue-300' : 'text-gray-800 dark:text-gray-200',
              )}
            >
              {s.title}
            </span>
          </div>
          <div className="text-[11px] text-gray-400 dark:text-gray-500">
            {s.messageCount > 1
              ? t('chat.sessionList.messages_other', { count: s.messageCount })
              : t('chat.sessionList.messages_one', { count: s.messageCount })}
          </div>
        </div>
        <button
          type="button"
          aria-label="More options"
          onClick={(e) => openSessionMenu(e, s)}
          className="shrink-0 rounded p-1 text-gray-400 opacity-0 group-hover:opacity-100 hover:bg-gray-200 hover:text-gray-700 focus:opacity-100 dark:hover:bg-gray-700 dark:hover:text-gray-200"
        >
          <MoreHorizontal aria-hidden className="h-4 w-4" />
        </button>
      </div>
    );
  };

  const dateGroups: Array<[string, AgentSession[]]> = [
    ['chat.sessionList.today', groups.today],
    ['chat.sessionList.thisWeek', groups.thisWeek],
    ['chat.sessionList.earlier', groups.earlier],
  ];

  return (
    <div data-testid="session-list" className="px-2 pb-3">
      <div className="flex items-center justify-between pr-1">
        <span className={sectionHeading}>{t('chat.sessionList.folders')}</span>
        <Tooltip content={t('chat.sessionList.newFolder')}>
          <button
            type="button"
            aria-label={t('chat.sessionList.newFolder')}
            onClick={() => setCreatingFolder(true)}
            className="mt-2 rounded p-1 text-gray-400 hover:bg-gray-100 hover:text-gray-700 dark:hover:bg-gray-800 dark:hover:text-gray-200"
          >
            <Plus aria-hidden className="h-3.5 w-3.5" />
          </button>
        </Tooltip>
      </div>
      {creatingFolder && (
        <FolderNameInput
          initial=""
          onCommit={(name) => {
            onAddFolder(name);
            setCreatingFolder(false);
          }}
          onCancel={() => setCreatingFolder(false)}
        />
      )}
      {folders.map((f) => {
        const inFolder = groups.byFolder.get(f.id) ?? [];
        const open = expandedFolders.has(f.id);
        if (renamingFolder === f.id) {
          return (
            <FolderNameInput
              key={f.id}
              initial={shownFolderName(f, t)}
              onCommit={(name) => {
                onRenameFolder(f.id, name);
                setRenamingFolder(null);
              }}
              onCancel={() => setRenamingFolder(null)}
            />
          );
        }
        return (
          <div key={f.id}>
            <div
              role="button"
              tabIndex={0}
              data-testid="folder-row"
              aria-expanded={open}
              onClick={() => toggleFolder(f.id)}
              onKeyDown={onActivateKey(() => toggleFolder(f.id))}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                setConfirm(null);
                setMenu({ kind: 'folder', folder: f, ...pointAt(e) });
              }}
              className="group flex cursor-pointer items-center gap-1.5 rounded-lg px-2 py-1.5 text-sm text-gray-700 outline-none hover:bg-gray-100 focus-visible:ring-2 focus-visible:ring-blue-500 dark:text-gray-300 dark:hover:bg-gray-800"
            >
              {open ? <ChevronDown aria-hidden className="h-3.5 w-3.5 shrink-0" /> : <ChevronRight aria-hidden className="h-3.5 w-3.5 shrink-0" />}
              {open ? (
                <FolderOpen aria-hidden className="h-4 w-4 shrink-0 text-amber-500" />
              ) : (
                <Folder aria-hidden className="h-4 w-4 shrink-0 text-amber-500" />
              )}
              <span className="min-w-0 flex-1 truncate">{shownFolderName(f, t)}</span>
              <span className="text-[11px] text-gray-400 opacity-0 group-hover:opacity-100">{inFolder.length}</span>
            </div>
            {open && inFolder.map((s) => renderSession(s, true))}
          </div>
        );
      })}

      {groups.pinned.length > 0 && (
        <div>
          <button type="button" aria-expanded={pinnedOpen} className={sectionHeading} onClick={() => setPinnedOpen((o) => !o)}>
            {pinnedOpen ? <ChevronDown aria-hidden className="h-3 w-3" /> : <ChevronRight aria-hidden className="h-3 w-3" />}
            {t('chat.sessionList.pinned')}
          </button>
          {pinnedOpen && groups.pinned.map((s) => renderSession(s))}
        </div>
      )}

      {dateGroups.map(
        ([key, list]) =>
          list.length > 0 && (
            <div key={key} data-testid={`group-${key.split('.').pop()}`}>
              <div className={sectionHeading}>{t(key)}</div>
              {list.map((s) => renderSession(s))}
            </div>
          ),
      )}

      {menu?.kind === 'session' && (
        <FloatingLayer x={menu.x} y={menu.y} onDismiss={closeAll} testId="session-menu" role="menu">
          <button
            type="button"
            role="menuitem"
            className={menuItemClass}
            onClick={() => {
              onTogglePin(menu.session.id, !menu.session.pinned);
              setMenu(null);
            }}
          >
            {menu.session.pinned ? <PinOff aria-hidden className="h-3.5 w-3.5" /> : <Pin aria-hidden className="h-3.5 w-3.5" />}
            {menu.session.pinned ? t('chat.sessionList.unpin') : t('chat.sessionList.pin')}
          </button>
          {folders.map((f) => {
            const own = menu.session.folderId === f.id;
            return (
              <button
                key={f.id}
                type="button"
                role="menuitem"
                className={joinClassNames(menuItemClass, own && 'bg-blue-50 font-medium text-blue-700 dark:bg-blue-900/30 dark:text-blue-300')}
                onClick={() => {
                  if (own) onMoveToFolder(menu.session.id, null);
                  else {
                    onMoveToFolder(menu.session.id, f.id);
                    setExpandedFolders((prev) => new Set(prev).add(f.id));
                  }
                  setMenu(null);
                }}
              >
                <Folder aria-hidden className="h-3.5 w-3.5 text-amber-500" />
                <span className="truncate">{own ? `${shownFolderName(f, t)} (${t('chat.sessionList.remove')})` : shownFolderName(f, t)}</span>
              </button>
            );
          })}
          <div role="separator" className="my-1 border-t border-gray-100 dark:border-gray-700" />
          <button
            type="button"
            role="menuitem"
            className={joinClassNames(menuItemClass, 'text-red-600 dark:text-red-400')}
            onClick={() => {
              setConfirm({ kind: 'session', id: menu.session.id, x: menu.x, y: menu.y });
              setMenu(null);
            }}
          >
            <Trash2 aria-hidden className="h-3.5 w-3.5" />
            {t('chat.sessionList.deleteChat')}
          </button>
        </FloatingLayer>
      )}

      {menu?.kind === 'folder' && (
        <FloatingLayer x={menu.x} y={menu.y} onDismiss={closeAll} testId="folder-menu" role="menu">
          <button
            type="button"
            role="menuitem"
            className={menuItemClass}
            onClick={() => {
              setRenamingFolder(menu.folder.id);
              setMenu(null);
            }}
          >
            <Pencil aria-hidden className="h-3.5 w-3.5" />
            {t('chat.sessionList.renameFolder')}
          </button>
          {!menu.folder.isDefault && (
            <button
              type="button"
              role="menuitem"
              className={joinClassNames(menuItemClass, 'text-red-600 dark:text-red-400')}
              onClick={() => {
                setConfirm({ kind: 'folder', id: menu.folder.id, x: menu.x, y: menu.y });
                setMenu(null);
              }}
            >
              <Trash2 aria-hidden className="h-3.5 w-3.5" />
              {t('chat.sessionList.deleteFolder')}
            </button>
          )}
        </FloatingLayer>
      )}

      {confirm && (
        <FloatingLayer x={confirm.x} y={confirm.y} onDismiss={closeAll} testId="delete-confirm" role="dialog" className="w-60 p-3">
          <p className="font-medium text-gray-900 dark:text-gray-100">
            {confirm.kind === 'session' ? t('chat.sessionList.confirmDeleteChatTitle') : t('chat.sessionList.confirmDeleteFolderTitle')}
          </p>
          {confirm.kind === 'folder' && (
            <p className="mt-1 text-xs text-gray-500 dark:text-gray-400">{t('chat.sessionList.confirmDeleteFolderHint')}</p>
          )}
          <div className="mt-3 flex justify-end gap-2">
            <button
              type="button"
              onClick={() => setConfirm(null)}
              className="rounded-md px-2.5 py-1 text-xs text-gray-600 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-700"
            >
              {t('chat.sessionList.cancel')}
            </button>
            <button
              type="button"
              onClick={() => {
                if (confirm.kind === 'session') onDeleteSession(confirm.id);
                else onRemoveFolder(confirm.id);
                setConfirm(null);
              }}
              className="rounded-md bg-red-600 px-2.5 py-1 text-xs font-medium text-white hover:bg-red-700"
            >
              {t('chat.sessionList.confirmDelete')}
            </button>
          </div>
        </FloatingLayer>
      )}
    </div>
  );
}
