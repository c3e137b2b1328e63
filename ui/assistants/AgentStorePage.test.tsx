// The agent store over the real catalogue and the real database.
import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAgent, DEFAULT_PARAMS, getAgent } from '../db';
import { initialisedDatabase } from '../db/testing';
import i18n from '../foundation/i18n';
import { logged } from '../test/harness';
import { AgentStorePage } from './AgentStorePage';
import { loadAgentPresets, type AgentPreset } from './presets';
import { filterPresets, shuffled, useAgentStore } from './useAgentStore';

const en = await loadAgentPresets('en');
const zh = await loadAgentPresets('zh');

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  await i18n.changeLanguage('en');
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const ids = (list: readonly AgentPreset[]) => list.map((p) => p.identifier);

describe('shuffle and filter', () => {
  it('shuffles a copy by Fisher-Yates and keeps every element', () => {
    const list = [1, 2, 3, 4];
    // random() = 0 swaps each element with the first: [2, 3, 4, 1].
    expect(shuffled(list, () => 0)).toEqual([2, 3, 4, 1]);
    expect(list).toEqual([1, 2, 3, 4]);
    expect(shuffled(en.agents).sort((a, b) => a.identifier.localeCompare(b.identifier))).toEqual(
      en.agents.slice().sort((a, b) => a.identifier.localeCompare(b.identifier)),
    );
  });

  it('searches titles and descriptions only, trimmed and without regard to case', () => {
    const sql = filterPresets(en.agents, 'sql');
    expect(sql.length).toBeGreaterThan(0);
    expect(ids(filterPresets(en.agents, '  SQL '))).toEqual(ids(sql));
    for (const p of sql) expect(`${p.title} ${p.description}`.toLowerCase()).toContain('sql');
    // An identifier alone is not searched.
    const id = en.agents.find((p) => !`${p.title} ${p.description}`.toLowerCase().includes(p.identifier))!;
    expect(ids(filterPresets(en.agents, id.identifier))).not.toContain(id.identifier);
  });

  it.each([
    ['all', 505],
    ['office', 9],
    ['programming', 108],
  ])('category %s holds %i presets', (category, count) => {
    expect(filterPresets(en.agents, '', category)).toHaveLength(count);
  });
});

describe('useAgentStore', () => {
  it('gives each instance its own order, kept while filtering and across language switches', async () => {
    const a = renderHook(() => useAgentStore());
    const b = renderHook(() => useAgentStore());
    await waitFor(() => expect(a.result.current.agents).toHaveLength(505));
    const orderA = ids(a.result.current.agents);
    expect(orderA).not.toEqual(ids(b.result.current.agents));

    const positions = new Map(orderA.map((id, i) => [id, i]));
    for (const list of [a.result.current.getAgentsByCategory('programming'), a.result.current.searchAgents('code', 'all')]) {
      const at = list.map((p) => positions.get(p.identifier)!);
      expect(at).toEqual(at.slice().sort((x, y) => x - y));
    }

    await act(() => i18n.changeLanguage('zh'));
    await waitFor(() => expect(a.result.current.language).toBe('zh'));
    const orderZh = ids(a.result.current.agents);
    expect(orderZh).toHaveLength(505);
    expect(orderZh).not.toEqual(orderA);
    expect(a.result.current.agents[0].title).toBe(zh.agents.find((p) => p.identifier === orderZh[0])!.title);
    await act(() => i18n.changeLanguage('en'));
    expect(ids(a.result.current.agents)).toEqual(orderA);
  });
});

// Rendering all 505 cards is slow in the test DOM, especially on a busy machine.
describe('AgentStorePage', () => {
  beforeEach(async () => {
    await initialisedDatabase();
  });

  async function renderStore(onChatWithAgent = vi.fn()) {
    const view = render(<AgentStorePage onChatWithAgent={onChatWithAgent} />);
    await waitFor(() => expect(screen.getAllByTestId('agent-preset-card')).toHaveLength(505));
    return { ...view, onChatWithAgent };
  }
  const cards = () => screen.queryAllByTestId('agent-preset-card');
  const card = (identifier: string) => document.querySelector<HTMLElement>(`[data-identifier="${identifier}"]`)!;

  it('filters by category and by query at once, and says when nothing matches', async () => {
    await renderStore();
    fireEvent.click(screen.getByRole('tab', { name: 'Office' }));
    expect(cards()).toHaveLength(9);
    fireEvent.click(screen.getByRole('tab', { name: 'Programming' }));
    expect(cards()).toHaveLength(108);
    fireEvent.click(screen.getByRole('tab', { name: 'All' }));

    const search = screen.getByTestId('agent-store-search');
    fireEvent.change(search, { target: { value: 'sql' } });
    const lower = cards().map((c) => c.dataset.identifier);
    fireEvent.change(search, { target: { value: ' SQL ' } });
    expect(cards().map((c) => c.dataset.identifier)).toEqual(lower);

    fireEvent.change(search, { target: { value: 'zzzz-nothing-matches' } });
    expect(cards()).toHaveLength(0);
    expect(screen.getByText('No agents match your search')).toBeInTheDocument();
  });

  it('adds a preset as "store:" + identifier with default parameters, then offers to chat with it', async () => {
    const { onChatWithAgent } = await renderStore();
    const preset = en.agents.find((p) => p.identifier === 'git-commit-ai')!;
    fireEvent.click(within(card(preset.identifier)).getByTestId('preset-add'));
    await waitFor(() => within(card(preset.identifier)).getByTestId('preset-chat'));
    expect(await getAgent('store:git-commit-ai')).toMatchObject({
      name: preset.title,
      description: preset.description,
      icon: preset.icon,
      systemPrompt: preset.systemPrompt,
      defaultModelId: null,
      params: DEFAULT_PARAMS,
      isDeletable: true,
      pinned: false,
      sortOrder: 0,
    });
    fireEvent.click(within(card(preset.identifier)).getByTestId('preset-chat'));
    expect(onChatWithAgent).toHaveBeenCalledWith('store:git-commit-ai');
  });

  it('stores the Chinese texts when the interface is Chinese', async () => {
    await act(() => i18n.changeLanguage('zh'));
    await renderStore();
    const preset = zh.agents.find((p) => p.identifier === 'translation-assistant')!;
    fireEvent.click(within(card(preset.identifier)).getByTestId('preset-add'));
    await waitFor(() => within(card(preset.identifier)).getByTestId('preset-chat'));
    expect(within(card(preset.identifier)).getByTestId('preset-chat')).toHaveTextContent(/^对话$/);
    expect(screen.getAllByTestId('preset-add')[0]).toHaveTextContent(/^添加$/);
    const agent = await getAgent('store:translation-assistant');
    expect(agent).toMatchObject({ name: preset.title, description: preset.description, systemPrompt: preset.systemPrompt });
    expect(agent!.name).not.toBe(en.agents.find((p) => p.identifier === 'translation-assistant')!.title);
  });

  it('creates the agent once when Add is clicked twice, and only logs the second attempt', async () => {
    await renderStore();
    const add = within(card('meeting')).getByTestId('preset-add');
    fireEvent.click(add);
    fireEvent.click(add);
    await waitFor(() => within(card('meeting')).getByTestId('preset-chat'));
    await waitFor(() => expect(logged(errors)).toContain('Failed to add agent:'));
    expect(await getAgent('store:meeting')).not.toBeNull();
  });

  it('shows as added only presets that have a store agent, not other agents with the prefix', async () => {
    const base = { icon: '🤖', defaultModelId: null, systemPrompt: '', params: { ...DEFAULT_PARAMS }, isDeletable: true, pinned: false, sortOrder: 0 };
    await createAgent({ ...base, id: 'store:flashcard', name: 'Flashcards' });
    await createAgent({ ...base, id: 'store:not-in-the-catalogue', name: 'Orphan' });
    await renderStore();
    await waitFor(() => within(card('flashcard')).getByTestId('preset-chat'));
    expect(screen.getAllByTestId('preset-chat')).toHaveLength(1);
  });
});
