// The agent editor drawer: what it hands to its owner, and what it shows.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_PARAMS, type Agent } from '../db';
import i18n from '../foundation/i18n';
import type { LocalModel } from '../ollama/types';
import { logged } from '../test/harness';
import { AgentEditorModal, type AgentEditorFields } from './AgentEditorModal';

const model = (name: string): LocalModel => ({
  name,
  model: `${name}-id`,
  modified_at: '2024-01-01T00:00:00Z',
  size: 4_000_000_000,
  digest: name,
  details: { format: 'gguf', family: 'llama', families: ['llama'], parameter_size: '8B', quantization_level: 'Q4_K_M' },
});
const MODELS = [model('llama3:8b'), model('qwen2:7b')];

const stored = (over: Partial<Agent> = {}): Agent => ({
  id: 'default',
  name: 'Kestrix',
  description: 'Your default AI assistant',
  icon: '🤖',
  defaultModelId: 'llama3:8b-id',
  systemPrompt: 'Be brief.',
  params: { temperature: 1.3, top_p: 0.55, top_k: 12 },
  isDeletable: false,
  pinned: true,
  sortOrder: 0,
  createdAt: '2024-01-01T00:00:00.000Z',
  updatedAt: '2024-01-01T00:00:00.000Z',
  ...over,
});

function open(props: { agent?: Agent; models?: LocalModel[]; onSave?: (f: AgentEditorFields) => Promise<void> } = {}) {
  const onSave = vi.fn(props.onSave ?? (async () => {}));
  const onClose = vi.fn();
  render(<AgentEditorModal isOpen onClose={onClose} onSave={onSave} agent={props.agent} localModels={props.models ?? MODELS} />);
  return { onSave, onClose };
}

const save = () => screen.getByTestId('agent-editor-save');
const field = (label: string) => screen.getByLabelText(label, { exact: false }) as HTMLInputElement;
const shown = (id: string) => screen.getByTestId(`${id}-value`).textContent;

beforeEach(async () => {
  await i18n.changeLanguage('en');
});

describe('AgentEditorModal', () => {
  it('keeps Save disabled for a name of blanks', () => {
    open();
    expect(screen.getByRole('heading', { name: 'Create Agent' })).toBeInTheDocument();
    expect(save()).toBeDisabled();
    fireEvent.change(field('Name'), { target: { value: '   ' } });
    expect(save()).toBeDisabled();
    fireEvent.change(field('Name'), { target: { value: ' a ' } });
    expect(save()).toBeEnabled();
  });

  it('creates: trims name and description, keeps the prompt as typed, no pinned or sort order', async () => {
    const { onSave, onClose } = open();
    fireEvent.change(field('Name'), { target: { value: '  Writer  ' } });
    fireEvent.change(field('Description'), { target: { value: '   ' } });
    fireEvent.change(field('System Prompt'), { target: { value: '  Write well.\n' } });
    fireEvent.click(screen.getByRole('button', { name: /Select a model/ }));
    fireEvent.click(screen.getByRole('option', { name: /qwen2:7b/ }));
    fireEvent.click(save());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const fields = onSave.mock.calls[0][0];
    expect(fields).toEqual({
      name: 'Writer',
      icon: '🤖',
      defaultModelId: 'qwen2:7b-id',
      systemPrompt: '  Write well.\n',
      params: DEFAULT_PARAMS,
      isDeletable: true,
    });
    expect('description' in fields).toBe(false);
  });

  it('edits: starts from the stored agent and hands back its flags and order', async () => {
    const { onSave } = open({ agent: stored() });
    expect(screen.getByRole('heading', { name: 'Edit Agent' })).toBeInTheDocument();
    expect(field('Name').value).toBe('Kestrix');
    expect(screen.getByTestId('model-select-label')).toHaveTextContent('llama3:8b');
    expect([shown('agent-temperature'), shown('agent-top-p'), shown('agent-top-k')]).toEqual(['1.3', '0.55', '12']);
    fireEvent.change(screen.getByLabelText('Top K'), { target: { value: '77' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0][0]).toMatchObject({
      description: 'Your default AI assistant',
      params: { temperature: 1.3, top_p: 0.55, top_k: 77 },
      isDeletable: false,
      pinned: true,
      sortOrder: 0,
    });
  });

  it('shows the placeholder for a model no longer installed and saves its id unchanged', async () => {
    const { onSave } = open({ agent: stored({ defaultModelId: 'gone:1b' }) });
    expect(screen.getByTestId('model-select-label')).toHaveTextContent('Select a model');
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0][0].defaultModelId).toBe('gone:1b');
  });

  it('resets the parameters to 0.8, 0.90 and 40', () => {
    open({ agent: stored() });
    fireEvent.click(screen.getByRole('button', { name: /Reset to Defaults/ }));
    expect([shown('agent-temperature'), shown('agent-top-p'), shown('agent-top-k')]).toEqual(['0.8', '0.90', '40']);
  });

  it('stays open with the input after a failed save, and logs the failure', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onClose } = open({ onSave: async () => Promise.reject(new Error('UNIQUE constraint failed')) });
    fireEvent.change(field('Name'), { target: { value: 'Writer' } });
    fireEvent.click(save());
    await waitFor(() => expect(logged(errors)).toContain('Failed to save agent:'));
    expect(onClose).not.toHaveBeenCalled();
    expect(field('Name').value).toBe('Writer');
    await waitFor(() => expect(save()).toBeEnabled());
  });

  it('shows the saving state while the owner stores the agent', async () => {
    let finish!: () => void;
    open({ onSave: () => new Promise<void>((r) => (finish = r)) });
    fireEvent.change(field('Name'), { target: { value: 'Writer' } });
    fireEvent.click(save());
    expect(save()).toBeDisabled();
    expect(save()).toHaveTextContent('Saving...');
    await act(async () => finish());
  });

  it('reopened after a cancel, shows the stored values, not the abandoned edits', () => {
    const agent = stored();
    function Owner() {
      const [isOpen, setOpen] = useState(true);
      return (
        <>
          <button onClick={() => setOpen(true)}>reopen</button>
          <AgentEditorModal isOpen={isOpen} onClose={() => setOpen(false)} onSave={async () => {}} agent={agent} localModels={MODELS} />
        </>
      );
    }
    render(<Owner />);
    fireEvent.change(field('Name'), { target: { value: 'Abandoned' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByTestId('agent-editor')).toBeNull();
    fireEvent.click(screen.getByText('reopen'));
    expect(field('Name').value).toBe('Kestrix');
  });

  it('closes from the backdrop and from Escape, but Escape in the model search belongs to the list', () => {
    const { onClose } = open();
    fireEvent.click(screen.getByRole('button', { name: /Select a model/ }));
    const search = within(screen.getByTestId('model-select')).getByPlaceholderText(/Search models/);
    fireEvent.change(search, { target: { value: 'nothing-matches' } });
    fireEvent.keyDown(search, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('agent-editor-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  // Picking an emoji is checked in the real window (the picker's grid is
  // virtualised and lays out nothing in the test DOM).
  it('loads the emoji picker on demand with the dictionary search text, and closes it on a press outside', async () => {
    open();
    fireEvent.click(screen.getByTestId('agent-editor-icon'));
    const picker = screen.getByTestId('emoji-picker');
    await within(picker).findByPlaceholderText('Search emoji...', undefined);
    fireEvent.mouseDown(document.getElementById('agent-name')!);
    expect(screen.queryByTestId('emoji-picker')).toBeNull();
  }, 60_000);
});
