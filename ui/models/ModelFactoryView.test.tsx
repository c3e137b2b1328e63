// The model factory against the fake Ollama server.
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import i18n from '../foundation/i18n';
import { OllamaService } from '../ollama/OllamaService';
import type { LocalModel } from '../ollama/types';
import { freshPlatform } from '../test/harness';
import { ModelFactoryView } from './ModelFactoryView';


let fake: FakeOllama;
const service = OllamaService.getInstance();
let models: LocalModel[];

beforeAll(async () => {
  fake = await startFakeOllama({ pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(async () => {
  fake.control.reset();
  freshPlatform();
  service.updateHost(fake.url);
  await i18n.changeLanguage('en');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  models = await service.getLocalModels();
});
afterEach(() => vi.useRealTimers());

async function fill(user: ReturnType<typeof userEvent.setup>, base: string, name: string) {
  await user.click(screen.getByText('Select a base model...'));
  await user.click(screen.getByText(base));
  await user.type(screen.getByTestId('factory-name'), name);
}

describe('ModelFactoryView', () => {
  it('offers no cloud or embedding model as a base and needs a base and a non-blank name', async () => {
    const user = userEvent.setup();
    render(<ModelFactoryView localModels={models} />);
    await user.click(screen.getByText('Select a base model...'));
    expect(screen.queryByText('gpt-oss:120b-cloud')).toBeNull();
    expect(models.some((m) => m.name === 'nomic-embed-text:latest')).toBe(true);
    expect(screen.queryByText('nomic-embed-text:latest')).toBeNull();
    await user.click(screen.getByText('qwen3:8b'));
    await user.type(screen.getByTestId('factory-name'), '   ');
    expect(screen.getByTestId('factory-create')).toBeDisabled();
  });

  it.each([
    ['My Coder', 'cannot hold spaces'],
    ['-coder', 'Use letters, digits'],
    ['coder:', 'without empty parts'],
    ['a/b/c/d', 'without empty parts'],
    [`${'x'.repeat(81)}`, 'at most 80 characters'],
  ])('checks the name %j as it is typed, before anything is sent', async (name, problem) => {
    const user = userEvent.setup();
    const create = vi.spyOn(service, 'createModel');
    render(<ModelFactoryView localModels={models} />);
    await fill(user, 'qwen3:8b', name);
    expect(screen.getByTestId('factory-name-problem')).toHaveTextContent(problem);
    expect(screen.getByTestId('factory-create')).toBeDisabled();
    expect(create).not.toHaveBeenCalled();
  });

  it.each(['coder', 'team/coder:v1.2', 'registry.local:5000/team/coder_x:latest'])('takes the good name %j', async (name) => {
    const user = userEvent.setup();
    render(<ModelFactoryView localModels={models} />);
    await fill(user, 'qwen3:8b', name);
    expect(screen.queryByTestId('factory-name-problem')).toBeNull();
    expect(screen.getByTestId('factory-create')).toBeEnabled();
  });

  it('shows a server refusal of the request as its own text', async () => {
    const user = userEvent.setup();
    fake.control.fail({ path: '/api/create', mode: 'status', status: 400, message: 'invalid model name' });
    render(<ModelFactoryView localModels={models} />);
    await fill(user, 'qwen3:8b', 'coder');
    await user.click(screen.getByTestId('factory-create'));
    expect(await screen.findByTestId('factory-error')).toHaveTextContent(/^invalid model name \(400 Bad Request\)$/);
  });

  it('creates the model with prompt and parameters, shows the server status, reports it, and resets 2 s later', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const onModelCreated = vi.fn();
    const statuses: string[] = [];
    const create = vi.spyOn(service, 'createModel');
    fake.control.set({ pullStepMs: 40 });
    render(<ModelFactoryView localModels={models} onModelCreated={onModelCreated} />);
    await fill(user, 'qwen3:8b', ' coder ');
    await user.click(screen.getByText('Coding Preset'));
    expect(screen.queryByTestId('factory-presets')).toBeNull();
    expect(screen.getByTestId('factory-chars')).toHaveTextContent(`${screen.getByTestId<HTMLTextAreaElement>('factory-system').value.length} chars`);
    const observer = new MutationObserver(() => statuses.push(screen.getByTestId('factory-create').textContent ?? ''));
    observer.observe(screen.getByTestId('factory-create'), { subtree: true, characterData: true, childList: true });
    await user.click(screen.getByTestId('factory-create'));
    await waitFor(() => expect(screen.getByTestId('factory-success')).toBeInTheDocument());
    observer.disconnect();
    expect(statuses[0]).toBe('Creating...');
    expect(statuses).toContain('writing manifest');
    expect(onModelCreated).toHaveBeenCalledOnce();
    expect(create).toHaveBeenCalledWith(
      'coder',
      'qwen3:8b',
      { system: 'You are an expert software engineer. Focus on clean, efficient code...', parameters: { temperature: 0.7, top_p: 0.9, top_k: 40 } },
      expect.any(Function),
    );
    const shown = await service.showModel('coder');
    expect(shown.system).toBe('You are an expert software engineer. Focus on clean, efficient code...');

    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.queryByTestId('factory-success')).toBeNull();
    expect(screen.getByTestId('factory-name')).toHaveValue('');
    expect(screen.getByText('Select a base model...')).toBeInTheDocument();
    expect(screen.getByTestId('factory-presets')).toBeInTheDocument();
    expect(['factory-temperature', 'factory-top-p', 'factory-top-k'].map((id) => screen.getByTestId(`${id}-value`).textContent)).toEqual([
      '0.7',
      '0.9',
      '40',
    ]);
  });

  it('asks before creating over an installed model, and creates only after Replace Model', async () => {
    const user = userEvent.setup();
    const create = vi.spyOn(service, 'createModel');
    render(<ModelFactoryView localModels={models} />);
    await fill(user, 'qwen3:8b', 'qwen3:8b');
    await user.click(screen.getByTestId('factory-create'));
    expect(create).not.toHaveBeenCalled();
    expect(screen.getByTestId('factory-replace-warning')).toHaveTextContent('qwen3:8b is already installed');
    expect(screen.getByTestId('factory-create')).toHaveTextContent('Replace Model');
    await user.click(screen.getByTestId('factory-create'));
    await waitFor(() => expect(screen.getByTestId('factory-success')).toBeInTheDocument());
    expect(create).toHaveBeenCalledWith('qwen3:8b', 'qwen3:8b', expect.anything(), expect.any(Function));
  });

  it('sends a blank prompt as none, and shows the server error line, keeping the inputs', async () => {
    const user = userEvent.setup();
    const create = vi.spyOn(service, 'createModel');
    fake.control.fail({ path: '/api/create', mode: 'errorLine', afterLines: 1, message: 'invalid model name' });
    render(<ModelFactoryView localModels={models} />);
    await fill(user, 'gemma3:4b', 'bad');
    await user.type(screen.getByTestId('factory-system'), '   ');
    expect(screen.queryByTestId('factory-presets')).toBeNull();
    await user.click(screen.getByTestId('factory-create'));
    expect(await screen.findByTestId('factory-error')).toHaveTextContent('invalid model name');
    expect(create.mock.calls[0][2]).toEqual({ parameters: { temperature: 0.7, top_p: 0.9, top_k: 40 } });
    expect(screen.getByTestId('factory-name')).toHaveValue('bad');
    expect(screen.getByTestId('factory-create')).toBeEnabled();
  });
});
