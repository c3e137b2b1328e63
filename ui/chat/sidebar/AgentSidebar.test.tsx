import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Agent, AgentSession, SessionFolder } from '../../db';
import i18n from '../../foundation/i18n';
import { AgentSidebar, type AgentSidebarProps } from './AgentSidebar';
import { groupSessions, mergeReorder } from './sessionGroups';

const agent = (id: string, name: string, extra: Partial<Agent> = {}): Agent => ({
  id,
  name,
  icon: '🤖',
  defaultModelId: null,
  systemPrompt: '',
  params: { temperature: 0.8, top_p: 0.9, top_k: 40 },
  isDeletable: id !== 'default',
  pinned: id === 'default',
  sortOrder: 0,
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  ...extra,
});

const session = (id: string, title: string, extra: Partial<AgentSession> = {}): AgentSession => ({
  id,
  agentId: 'default',
  title,
  createdAt: new Date().toISOString(),
  updatedAt: new Date().toISOString(),
  messageCount: 2,
  overrides: {},
  snapshot: {},
  folderId: null,
  pinned: false,
  ...extra,
});

const folder = (id: string, name: string, isDefault = false): SessionFolder => ({
  id,
  agentId: 'default',
  name,
  sortOrder: 0,
  isDefault,
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
});

function setup(overrides: Partial<AgentSidebarProps> = {}) {
  const agents = [agent('default', 'Default Agent'), agent('a', 'Alpha', { description: 'writes code' }), agent('b', 'Beta'), agent('c', 'Gamma')];
  const props: AgentSidebarProps = {
    agents,
    selectedAgent: agents[0],
    sessions: [],
    currentSessionId: null,
    loadingSessions: new Set(),
    folders: [],
    width: 260,
    onSelectAgent: vi.fn(),
    onEditAgent: vi.fn(),
    onDeleteAgent: vi.fn(),
    onCreateAgent: vi.fn(),
    onRequestClearSessions: vi.fn(),
    onReorderAgents: vi.fn(),
    onLoadSession: vi.fn(),
    onDeleteSession: vi.fn(),
    onNewChat: vi.fn(),
    onMoveToFolder: vi.fn(),
    onTogglePin: vi.fn(),
    onAddFolder: vi.fn(),
    onRenameFolder: vi.fn(),
    onRemoveFolder: vi.fn(),
    ...overrides,
  };
  render(<AgentSidebar {...props} />);
  return props;
}

const titles = () => screen.queryAllByTestId('session-row').map((r) => r.querySelector('.truncate')?.textContent);

describe('session groups', () => {
  it.each([
    // when, group, now, created
    ['a Tuesday, created Monday', 'thisWeek', new Date(2026, 2, 10, 12), new Date(2026, 2, 9, 9)],
    ['the following Sunday', 'earlier', new Date(2026, 2, 15, 12), new Date(2026, 2, 9, 9)],
    ['a Sunday, created that morning', 'today', new Date(2026, 2, 15, 12), new Date(2026, 2, 15, 0, 0, 1)],
    ['a Sunday, created Saturday night', 'earlier', new Date(2026, 2, 15, 12), new Date(2026, 2, 14, 23)],
  ] as const)('on %s goes to %s', (_label, group, now, created) => {
    const g = groupSessions([session('s', 't', { createdAt: created.toISOString() })], now);
    const found = (['today', 'thisWeek', 'earlier'] as const).filter((k) => g[k].length === 1);
    expect(found).toEqual([group]);
  });

  it('puts a pinned session in its folder only, and SQLite times read as UTC', () => {
    const g = groupSessions([
      session('f', 'in folder', { folderId: 'x', pinned: true }),
      session('p', 'pinned', { pinned: true }),
      session('old', 'old', { createdAt: '2020-01-01 10:00:00' }),
    ]);
    expect(g.byFolder.get('x')?.map((s) => s.id)).toEqual(['f']);
    expect(g.pinned.map((s) => s.id)).toEqual(['p']);
    expect(g.earlier.map((s) => s.id)).toEqual(['old']);
  });

  it('reorders the listed agents into their own places and keeps hidden agents where they were', () => {
    // b and d are listed (a search hides a, c and e); d is dragged above b.
    expect(mergeReorder(['a', 'b', 'c', 'd', 'e'], ['d', 'b'])).toEqual(['a', 'd', 'c', 'b', 'e']);
    expect(mergeReorder(['a', 'b'], ['b', 'a'])).toEqual(['b', 'a']);
  });
});

describe('AgentSidebar', () => {
  it('lists sessions by group, filters by title as typed and starts a new chat', () => {
    const props = setup({
      sessions: [
        session('1', 'Pinned talk', { pinned: true }),
        session('2', 'Rust lifetimes', { messageCount: 1 }),
        session('3', 'rusty nails', { createdAt: '2020-05-01T10:00:00.000Z', messageCount: 0 }),
        session('4', 'Lost', { folderId: 'gone' }),
      ],
      folders: [folder('fav', 'Favorites', true)],
      currentSessionId: '2',
      loadingSessions: new Set(['3']),
    });
    expect(screen.getByText('Pinned')).toBeInTheDocument();
    expect(within(screen.getByTestId('group-today')).getByText('Rust lifetimes')).toBeInTheDocument();
    expect(within(screen.getByTestId('group-earlier')).getByText('rusty nails')).toBeInTheDocument();
    // A session in a folder that is not listed is shown nowhere.
    expect(screen.queryByText('Lost')).toBeNull();
    expect(screen.getAllByText('1 message')).toHaveLength(1);
    expect(screen.getAllByText('0 message')).toHaveLength(1);
    expect(screen.getAllByText('2 messages')).toHaveLength(1);
    expect(screen.getByText('Rust lifetimes').closest('[data-testid=session-row]')).toHaveAttribute('aria-current', 'true');
    expect(screen.getByText('rusty nails').closest('[data-testid=session-row]')).toHaveClass('animate-pulse');

    const search = screen.getByPlaceholderText('Search chats...');
    fireEvent.change(search, { target: { value: 'RUST' } });
    expect(titles()).toEqual(['Rust lifetimes', 'rusty nails']);
    // A leading blank is part of the search.
    fireEvent.change(search, { target: { value: ' nails' } });
    expect(titles()).toEqual(['rusty nails']);
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByText('No chat matches your search')).toBeInTheDocument();
    expect(screen.queryByText('No chat history')).toBeNull();
    expect(screen.queryByText('Folders')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'New chat' }));
    expect(props.onNewChat).toHaveBeenCalledTimes(1);
  });

  it('moves, pins and deletes a session from its menu, and closes the menu on an outside click', async () => {
    vi.useFakeTimers();
    try {
      const props = setup({
        sessions: [session('1', 'Talk', { folderId: 'work' }), session('2', 'Other')],
        folders: [folder('fav', 'Favorites', true), folder('work', 'Work')],
      });
      fireEvent.click(screen.getByText('Work'));
      fireEvent.contextMenu(screen.getByText('Talk'), { clientX: 40, clientY: 50 });
      const menu = screen.getByTestId('session-menu');
      // The session's own folder takes it out.
      fireEvent.click(within(menu).getByText('Work (remove)'));
      expect(props.onMoveToFolder).toHaveBeenCalledWith('1', null);

      fireEvent.click(within(screen.getByText('Other').closest('[data-testid=session-row]') as HTMLElement).getByLabelText('More options'));
      fireEvent.click(within(screen.getByTestId('session-menu')).getByText('Pin'));
      expect(props.onTogglePin).toHaveBeenCalledWith('2', true);

      fireEvent.contextMenu(screen.getByText('Other'), { clientX: 40, clientY: 80 });
      fireEvent.click(within(screen.getByTestId('session-menu')).getByText('Favorites'));
      expect(props.onMoveToFolder).toHaveBeenLastCalledWith('2', 'fav');

      fireEvent.contextMenu(screen.getByText('Other'), { clientX: 40, clientY: 80 });
      fireEvent.click(within(screen.getByTestId('session-menu')).getByText('Delete chat'));
      const confirm = screen.getByTestId('delete-confirm');
      expect(confirm).toHaveTextContent('Delete this chat?');
      fireEvent.click(within(confirm).getByText('Delete'));
      expect(props.onDeleteSession).toHaveBeenCalledWith('2');

      fireEvent.contextMenu(screen.getByText('Other'), { clientX: 40, clientY: 80 });
      act(() => void vi.runOnlyPendingTimers());
      fireEvent.click(screen.getByTestId('session-menu'));
      expect(screen.getByTestId('session-menu')).toBeInTheDocument();
      fireEvent.click(document.body);
      expect(screen.queryByTestId('session-menu')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('creates, renames and deletes folders; the default folder can only be renamed', () => {
    const props = setup({ sessions: [session('1', 'Talk')], folders: [folder('fav', 'Favorites', true), folder('work', 'Work')] });
    fireEvent.click(screen.getByRole('button', { name: 'New Folder' }));
    const input = screen.getByPlaceholderText('Folder name');
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(props.onAddFolder).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: '  Ideas ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(props.onAddFolder).toHaveBeenCalledWith('Ideas');
    expect(screen.queryByPlaceholderText('Folder name')).toBeNull();

    fireEvent.contextMenu(screen.getByText('Favorites'));
    expect(within(screen.getByTestId('folder-menu')).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['Rename']);
    fireEvent.click(screen.getByText('Rename'));
    const rename = screen.getByDisplayValue('Favorites');
    fireEvent.keyDown(rename, { key: 'Escape' });
    expect(props.onRenameFolder).not.toHaveBeenCalled();

    fireEvent.contextMenu(screen.getByText('Work'));
    fireEvent.click(screen.getByText('Rename'));
    fireEvent.change(screen.getByDisplayValue('Work'), { target: { value: 'Job' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(props.onRenameFolder).toHaveBeenCalledWith('work', 'Job');

    fireEvent.contextMenu(screen.getByText('Work'));
    fireEvent.click(screen.getByText('Delete Folder'));
    expect(screen.getByTestId('delete-confirm')).toHaveTextContent('All sessions inside will also be deleted.');
    fireEvent.click(within(screen.getByTestId('delete-confirm')).getByText('Delete'));
    expect(props.onRemoveFolder).toHaveBeenCalledWith('work');
  });

  it('switches to the agents, filters them, offers the right actions and selects one', () => {
    const props = setup();
    fireEvent.click(screen.getByTestId('selected-agent-card'));
    const search = screen.getByPlaceholderText('Search agents...');
    fireEvent.change(search, { target: { value: 'CODE' } });
    expect(screen.getAllByTestId('agent-card').map((c) => c.dataset.agentId)).toEqual(['a']);
    fireEvent.change(search, { target: { value: 'nobody' } });
    expect(screen.getByText('No agents found')).toBeInTheDocument();
    fireEvent.change(search, { target: { value: '' } });

    const cards = screen.getAllByTestId('agent-card');
    expect(cards.map((c) => c.dataset.agentId)).toEqual(['default', 'a', 'b', 'c']);
    expect(within(cards[0]).queryByLabelText('Delete agent')).toBeNull();
    expect(within(cards[0]).queryByTestId('agent-grip')).toBeNull();
    expect(within(cards[0]).getByText('Default')).toBeInTheDocument();

    fireEvent.click(within(cards[1]).getByLabelText('Delete agent'));
    expect(props.onDeleteAgent).toHaveBeenCalledWith('a');
    fireEvent.click(within(cards[2]).getByLabelText('Clear agent chats'));
    expect(props.onRequestClearSessions).toHaveBeenCalledWith('b');
    fireEvent.click(within(cards[2]).getByLabelText('Edit agent'));
    expect(props.onEditAgent).toHaveBeenCalledWith(expect.objectContaining({ id: 'b' }));
    expect(props.onSelectAgent).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'New agent' }));
    expect(props.onCreateAgent).toHaveBeenCalledTimes(1);

    fireEvent.click(cards[3]);
    expect(props.onSelectAgent).toHaveBeenCalledWith(expect.objectContaining({ id: 'c' }));
    expect(screen.getByPlaceholderText('Search chats...')).toHaveValue('');
  });

  it('reorders with the keyboard while filtered and keeps the hidden agents in place', async () => {
    const agents = [agent('default', 'Default Agent'), agent('a', 'Alpha one'), agent('h', 'Hidden'), agent('b', 'Alpha two')];
    // Cards get distinct boxes so the sortable list can tell them apart.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const card = this.querySelector?.('[data-agent-id]') ?? (this.dataset?.agentId ? this : null);
      const id = (card as HTMLElement | null)?.dataset.agentId;
      const i = id ? agents.findIndex((a) => a.id === id) : 0;
      return { x: 0, y: i * 50, left: 0, top: i * 50, width: 200, height: 48, right: 200, bottom: i * 50 + 48, toJSON() {} } as DOMRect;
    });
    const props = setup({ agents, selectedAgent: agents[0] });
    fireEvent.click(screen.getByTestId('selected-agent-card'));
    fireEvent.change(screen.getByPlaceholderText('Search agents...'), { target: { value: 'alpha' } });
    const [gripA] = screen.getAllByTestId('agent-grip');
    gripA.focus();
    fireEvent.keyDown(gripA, { key: ' ', code: 'Space' });
    await act(() => new Promise((r) => setTimeout(r, 20)));
    fireEvent.keyDown(document.activeElement ?? gripA, { key: 'ArrowDown', code: 'ArrowDown' });
    await act(() => new Promise((r) => setTimeout(r, 20)));
    fireEvent.keyDown(document.activeElement ?? gripA, { key: ' ', code: 'Space' });
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(props.onReorderAgents).toHaveBeenCalledWith(['b', 'h', 'a']);
  });
});

describe('texts the program stored itself', () => {
  it('show in Chinese until the user changes them', async () => {
    await act(() => i18n.changeLanguage('zh'));
    try {
      const agents = [
        agent('default', 'Kestrix', { description: 'Your default AI assistant' }),
        agent('a', 'Alpha', { description: 'Your default AI assistant' }),
      ];
      setup({
        agents,
        selectedAgent: agents[0],
        sessions: [session('1', 'Talk')],
        folders: [folder('fav', 'Favorites', true), folder('mine', 'Favorites'), folder('own', '我的收藏', true)],
      });
      expect(screen.getAllByTestId('folder-row').map((r) => r.textContent?.replace(/\d+$/, ''))).toEqual(['收藏', 'Favorites', '我的收藏']);
      expect(screen.getByTestId('selected-agent-card')).toHaveTextContent('你的默认 AI 助手');
      fireEvent.click(screen.getByTestId('selected-agent-card'));
      const cards = screen.getAllByTestId('agent-card');
      expect(cards[0]).toHaveTextContent('你的默认 AI 助手');
      // Another agent's description is the user's own, whatever it says.
      expect(cards[1]).toHaveTextContent('Your default AI assistant');
    } finally {
      await act(() => i18n.changeLanguage('en'));
    }
  });
});
