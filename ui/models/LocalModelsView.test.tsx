import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../foundation/i18n';
import { ShortcutProvider } from '../foundation/shortcuts/ShortcutProvider';
import type { LocalModel, ModelCapability } from '../ollama/types';
import { filterModels, LocalModelsView, sortModels, sortModelsCached, type InstalledModelsViewProps } from './LocalModelsView';


const m = (
  name: string,
  size: number,
  family: string | null,
  quant: string | null,
  capabilities?: ModelCapability[],
  extra: Partial<LocalModel> = {},
): LocalModel => ({
  name,
  model: `${name}`,
  modified_at: '2025-01-01T00:00:00Z',
  size,
  digest: '',
  details: { families: family ? [family] : [], ...(quant ? { quantization_level: quant } : {}) },
  ...(capabilities ? { capabilities } : {}),
  ...extra,
});

const MODELS = [
  m('qwen3:8b', 5_000, 'qwen3', 'Q4_K_M', ['completion', 'tools', 'thinking']),
  m('gemma3:4b', 3_000, 'gemma3', 'Q4_K_M', ['completion', 'vision']),
  m('my-alias', 9_000, 'llama', 'Q8_0', ['completion', 'vision', 'tools']),
  m('nomic-embed-text', 100, 'nomic-bert', 'F16', ['embedding']),
  m('plain', 1_000, null, null),
  m('gpt-oss:120b-cloud', 400, 'gptoss', 'MXFP4', ['completion', 'tools'], { remote_model: 'gpt-oss:120b' }),
];
const names = (list: LocalModel[]) => list.map((x) => x.name);

describe('filterModels and sortModels', () => {
  it.each<[string, ModelCapability[], string, string[]]>([
    ['both chips', ['vision', 'tools'], '', ['my-alias']],
    ['a chip hides models without capabilities', ['embedding'], '', ['nomic-embed-text']],
    ['family text, trimmed, any case', [], '  LLAMA ', ['my-alias']],
    ['identifier text', [], 'cloud', ['gpt-oss:120b-cloud']],
    ['chip and text together', ['tools'], 'qwen', ['qwen3:8b']],
    ['nothing', [], '', names(MODELS)],
  ])('%s', (_n, caps, text, expected) => {
    expect(names(filterModels(MODELS, new Set(caps as never[]), text))).toEqual(expected);
  });

  it.each([
    ['name', 'asc', ['gemma3:4b', 'gpt-oss:120b-cloud', 'my-alias', 'nomic-embed-text', 'plain', 'qwen3:8b']],
    ['size', 'desc', ['my-alias', 'qwen3:8b', 'gemma3:4b', 'plain', 'gpt-oss:120b-cloud', 'nomic-embed-text']],
    ['family', 'asc', ['plain', 'gemma3:4b', 'gpt-oss:120b-cloud', 'my-alias', 'nomic-embed-text', 'qwen3:8b']],
    ['quantization', 'asc', ['plain', 'nomic-embed-text', 'gpt-oss:120b-cloud', 'qwen3:8b', 'gemma3:4b', 'my-alias']],
  ] as const)('by %s %s; equal entries keep their order', (field, dir, expected) => {
    expect(names(sortModels(MODELS, field, dir))).toEqual(expected);
    expect(names(sortModelsCached(MODELS, field, dir))).toEqual(expected);
  });

  it('keeps each order of a list: the same order comes back as the same array, a new list is sorted anew', () => {
    const first = sortModelsCached(MODELS, 'family', 'desc');
    sortModelsCached(MODELS, 'family', 'asc');
    expect(sortModelsCached(MODELS, 'family', 'desc')).toBe(first);
    const fewer = MODELS.slice(1);
    expect(names(sortModelsCached(fewer, 'family', 'desc'))).toEqual(names(first).filter((n) => n !== 'qwen3:8b'));
    expect(sortModelsCached(MODELS, null, 'asc')).toBe(MODELS);
  });
});

function Harness(props: Partial<InstalledModelsViewProps>) {
  const [selected, setSelected] = useState<string[]>([]);
  return (
    <ShortcutProvider>
      <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 60 }}>
        <LocalModelsView
          models={MODELS}
          onChat={vi.fn()}
          onDelete={vi.fn(async () => true)}
          selectedModels={selected}
          onToggleSelection={(id) => setSelected((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]))}
          onToggleSelectAll={(visible) => setSelected((s) => (visible.every((v) => s.includes(v)) ? [] : visible))}
          onDeleteSelected={vi.fn(async () => ({ success: 0, failed: 0, total: 0 }))}
          {...props}
        />
      </VirtuosoMockContext.Provider>
    </ShortcutProvider>
  );
}

const rowNames = () => screen.queryAllByTestId('model-name').map((e) => e.textContent);
const row = (name: string) => screen.getAllByTestId('model-row').find((r) => r.getAttribute('data-model') === name)!;

beforeEach(() => i18n.changeLanguage('en'));

describe('LocalModelsView', () => {
  it('filters by chips and text, sorts by headers, and shows "No Matching Models" when all are hidden', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    expect(rowNames()).toEqual(names(MODELS));
    await user.click(screen.getByTestId('chip-vision'));
    await user.click(screen.getByTestId('chip-tools'));
    expect(rowNames()).toEqual(['my-alias']);
    await user.click(screen.getByTestId('clear-filters'));
    expect(rowNames()).toHaveLength(6);
    await user.click(screen.getByTestId('sort-size'));
    await user.click(screen.getByTestId('sort-size'));
    expect(rowNames()[0]).toBe('my-alias');
    await user.click(screen.getByTestId('sort-name'));
    expect(rowNames()[0]).toBe('gemma3:4b');
    expect(screen.getByTestId('sort-name')).toHaveAttribute('aria-sort', 'ascending');
    await user.type(screen.getByTestId('installed-search'), 'zzz');
    expect(screen.getByText('No Matching Models')).toBeInTheDocument();
    expect(screen.getByTestId('installed-no-results')).toHaveTextContent('Try a different search term');
  });

  it('with no search typed, an empty result says the filters match nothing; the clear button keeps its place', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    // Hidden but present, so turning a chip on moves nothing in the row.
    expect(screen.getByTestId('clear-filters')).toHaveClass('invisible');
    for (const cap of ['vision', 'tools', 'thinking', 'embedding'] as const) await user.click(screen.getByTestId(`chip-${cap}`));
    expect(screen.getByTestId('clear-filters')).not.toHaveClass('invisible');
    const empty = screen.getByTestId('installed-no-results');
    expect(empty).toHaveTextContent('No installed model has every capability you picked');
    expect(empty).not.toHaveTextContent('search term');
  });

  it('shows "No Models Found" for an empty list, placeholders while loading, and the error above a still-shown table', () => {
    const { rerender } = render(<Harness models={[]} />);
    expect(screen.getByText('No Models Found')).toBeInTheDocument();
    rerender(<Harness models={[]} isLoading />);
    expect(screen.getAllByTestId('model-row-skeleton')).toHaveLength(5);
    rerender(<Harness models={MODELS} error="Deleted 2 models successfully, 1 failed." />);
    expect(screen.getByTestId('installed-error')).toHaveTextContent('Deleted 2 models successfully, 1 failed.');
    expect(rowNames()).toHaveLength(6);
  });

  it('select all takes only the shown rows; the box shows none, some and all; bulk delete counts and deletes those rows', async () => {
    const user = userEvent.setup();
    const onDeleteSelected = vi.fn(async () => ({ success: 1, failed: 0, total: 1 }));
    render(<Harness onDeleteSelected={onDeleteSelected} />);
    const box = screen.getByTestId('select-all');
    expect(box).toHaveAttribute('aria-checked', 'false');
    await user.click(within(row('plain')).getByRole('checkbox'));
    expect(box).toHaveAttribute('aria-checked', 'mixed');
    expect(screen.getByTestId('delete-selected')).toHaveTextContent('Delete 1 model');
    await user.click(within(row('qwen3:8b')).getByRole('checkbox'));
    expect(screen.getByTestId('delete-selected')).toHaveTextContent('Delete 2 models');

    // Filtered to the vision models: "plain" and "qwen3:8b" are hidden and not counted.
    await user.click(screen.getByTestId('chip-vision'));
    expect(screen.queryByTestId('delete-selected')).toBeNull();
    await user.click(box);
    expect(box).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByTestId('delete-selected')).toHaveTextContent('Delete 2 models');
    await user.click(screen.getByTestId('delete-selected'));
    const dialog = screen.getByTestId('delete-models-dialog');
    expect(dialog).toHaveTextContent('Are you sure you want to delete 2 selected models?');
    await user.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(onDeleteSelected).toHaveBeenCalledWith(['gemma3:4b', 'my-alias']);
    expect(screen.queryByTestId('delete-models-dialog')).toBeNull();
    await user.click(box);
    expect(box).toHaveAttribute('aria-checked', 'false');
  });

  it('offers Chat only for chat models, and only details and delete for a cloud model; delete asks first', async () => {
    const user = userEvent.setup();
    const onChat = vi.fn();
    const onDelete = vi.fn(async () => true);
    render(<Harness onChat={onChat} onDelete={onDelete} />);
    expect(within(row('nomic-embed-text')).queryByRole('button', { name: 'Chat' })).toBeNull();
    await user.click(within(row('gemma3:4b')).getByRole('button', { name: 'Chat' }));
    expect(onChat).toHaveBeenCalledWith(MODELS[1]);

    await user.click(within(row('gpt-oss:120b-cloud')).getByRole('button', { name: 'More actions' }));
    expect(within(screen.getByTestId('model-actions-menu')).getAllByRole('menuitem').map((i) => i.textContent)).toEqual([
      'View Details',
      'Delete',
    ]);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId('model-actions-menu')).toBeNull();

    await user.click(within(row('plain')).getByRole('button', { name: 'More actions' }));
    expect(within(screen.getByTestId('model-actions-menu')).getAllByRole('menuitem')).toHaveLength(4);
    await user.click(screen.getByRole('menuitem', { name: 'Delete' }));
    expect(onDelete).not.toHaveBeenCalled();
    const ask = screen.getByRole('dialog');
    expect(ask).toHaveTextContent('Are you sure you want to delete plain? This action cannot be undone.');
    await user.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(onDelete).not.toHaveBeenCalled();
    await user.click(within(row('plain')).getByRole('button', { name: 'More actions' }));
    await user.click(screen.getByRole('menuitem', { name: 'Delete' }));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    expect(onDelete).toHaveBeenCalledWith('plain');
    expect(screen.queryByRole('dialog')).toBeNull();

    // Its button closes it again; a new order closes it too, since the button
    // then belongs to another model.
    const more = within(row('plain')).getByRole('button', { name: 'More actions' });
    await user.click(more);
    expect(more).toHaveAttribute('aria-expanded', 'true');
    await user.click(more);
    expect(screen.queryByTestId('model-actions-menu')).toBeNull();
    await user.click(more);
    act(() => screen.getByTestId('sort-size').focus());
    await user.keyboard('{Enter}');
    expect(screen.queryByTestId('model-actions-menu')).toBeNull();
    expect(more).toHaveAttribute('aria-expanded', 'false');

    await user.click(within(row('plain')).getByRole('button', { name: 'More actions' }));
    await user.click(screen.getByRole('menuitem', { name: 'View Details' }));
    expect(screen.getByTestId('model-info-json').textContent).toBe(JSON.stringify(MODELS[4], null, 2));
  });

  it('Ctrl+F focuses the search field and selects its text', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    const field = screen.getByTestId('installed-search') as HTMLInputElement;
    await user.type(field, 'abc');
    field.blur();
    await act(async () => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true }));
    });
    expect(field).toHaveFocus();
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 3]);
  });
});
