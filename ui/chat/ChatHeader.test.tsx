import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { LocalModel, TokenStats } from '../ollama/types';
import { ChatHeader, type ChatHeaderProps } from './ChatHeader';
import { SessionSettingsPanel, type SessionSettingsPanelProps } from './SessionSettingsPanel';
import { ShareCard, ShareModal, formatLatency, speedTier } from './ShareCard';

const model = (name: string, extra: Partial<LocalModel> = {}): LocalModel => ({
  name,
  model: name,
  modified_at: '2026-01-01T00:00:00Z',
  size: 4.7 * 1024 ** 3,
  digest: 'x',
  details: { format: 'gguf', family: 'llama', families: ['llama'], parameter_size: '8B', quantization_level: 'Q4_0' } as LocalModel['details'],
  capabilities: ['completion'],
  ...extra,
});

const stats = (extra: Partial<TokenStats> = {}): TokenStats => ({
  totalTokens: 1234,
  promptTokens: 20,
  totalDuration: 250_400_000,
  evalDuration: 0,
  promptEvalDuration: 0,
  tokensPerSecond: 42.345,
  isRealTime: false,
  avgTokensPerSecond: 0,
  instantTokensPerSecond: 0,
  ...extra,
});

function header(extra: Partial<ChatHeaderProps> = {}) {
  const models = [model('llama3:8b', { capabilities: ['completion', 'tools'] }), model('qwen3:4b'), model('nomic-embed-text', { capabilities: ['embedding'] })];
  const props: ChatHeaderProps = {
    selectedModel: models[1],
    localModels: models,
    onSelectModel: vi.fn(),
    tokenStats: null,
    onOpenShareModal: vi.fn(),
    showLeftSidebar: true,
    onToggleLeftSidebar: vi.fn(),
    showRightPanel: false,
    onToggleRightPanel: vi.fn(),
    ...extra,
  };
  render(<ChatHeader {...props} />);
  return props;
}

describe('ChatHeader', () => {
  it('lists chat models only, filters by name, picks one and closes', () => {
    const props = header();
    expect(screen.getByTestId('chat-header')).toHaveAttribute('data-drag-region');
    fireEvent.click(screen.getByTestId('model-picker'));
    const options = () => screen.getAllByTestId('model-option').map((o) => o.textContent);
    expect(options()).toEqual(['llama3:8b4.7 GB', 'qwen3:4b4.7 GB']);
    expect(screen.getByRole('option', { selected: true })).toHaveTextContent('qwen3:4b');
    expect(within(screen.getAllByTestId('model-option')[0]).getByLabelText('Function Calling')).toBeInTheDocument();

    const search = screen.getByPlaceholderText('Search models...');
    fireEvent.change(search, { target: { value: 'LLAMA' } });
    expect(options()).toEqual(['llama3:8b4.7 GB']);
    fireEvent.change(search, { target: { value: 'embed' } });
    expect(screen.getByText('No models found')).toBeInTheDocument();

    fireEvent.change(search, { target: { value: '' } });
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(props.onSelectModel).toHaveBeenCalledWith(expect.objectContaining({ name: 'llama3:8b' }));
    expect(screen.queryByTestId('model-dropdown')).toBeNull();

    fireEvent.click(screen.getByTestId('model-picker'));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId('model-dropdown')).toBeNull();

    // A typed filter and Enter, nothing highlighted: the first match.
    fireEvent.click(screen.getByTestId('model-picker'));
    fireEvent.change(screen.getByPlaceholderText('Search models...'), { target: { value: 'qwen' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Search models...'), { key: 'Enter' });
    expect(props.onSelectModel).toHaveBeenLastCalledWith(expect.objectContaining({ name: 'qwen3:4b' }));
    expect(screen.queryByTestId('model-dropdown')).toBeNull();
  });

  it('shows the speed badge only with statistics and toggles both panels', () => {
    const props = header({ selectedModel: null, tokenStats: stats() });
    expect(screen.getByTestId('model-picker')).toHaveTextContent('Select Model');
    expect(screen.getByTestId('speed-badge')).toHaveTextContent('Speed42.3 t/s');
    fireEvent.click(screen.getByTestId('speed-badge'));
    expect(props.onOpenShareModal).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Hide sidebar' }));
    expect(props.onToggleLeftSidebar).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(props.onToggleRightPanel).toHaveBeenCalled();
  });

  it('shows no badge without statistics', () => {
    header({ showLeftSidebar: false });
    expect(screen.queryByTestId('speed-badge')).toBeNull();
    expect(screen.getByRole('button', { name: 'Show sidebar' })).toBeInTheDocument();
  });
});

describe('SessionSettingsPanel', () => {
  function panel(extra: Partial<SessionSettingsPanelProps> = {}) {
    const props: SessionSettingsPanelProps = {
      showPanel: true,
      effectiveConfig: { modelId: 'qwen3:4b', systemPrompt: 'Be brief.', params: { temperature: 0.8, top_p: 0.9, top_k: 40 } },
      hasUnsavedChanges: true,
      onSystemPromptChange: vi.fn(),
      onTemperatureChange: vi.fn(),
      onTopPChange: vi.fn(),
      onTopKChange: vi.fn(),
      onResetParams: vi.fn(),
      onSaveToAgent: vi.fn(),
      ...extra,
    };
    render(<SessionSettingsPanel {...props} />);
    return props;
  }

  it('edits the prompt and parameters as numbers and offers save only when modified', () => {
    const props = panel();
    expect(screen.getByTestId('modified-badge')).toHaveTextContent('Modified');
    expect(screen.getByText('0.8')).toBeInTheDocument();
    expect(screen.getByText('0.90')).toBeInTheDocument();
    expect(screen.getByText('40')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('System Prompt'), { target: { value: 'Be long.' } });
    expect(props.onSystemPromptChange).toHaveBeenCalledWith('Be long.');
    fireEvent.change(screen.getByLabelText('Temperature'), { target: { value: '1.3' } });
    expect(props.onTemperatureChange).toHaveBeenCalledWith(1.3);
    fireEvent.change(screen.getByLabelText('Top P'), { target: { value: '0.55' } });
    expect(props.onTopPChange).toHaveBeenCalledWith(0.55);
    fireEvent.change(screen.getByLabelText('Top K'), { target: { value: '7' } });
    expect(props.onTopKChange).toHaveBeenCalledWith(7);
    fireEvent.click(screen.getByText('Reset to Agent Defaults'));
    expect(props.onResetParams).toHaveBeenCalled();
    fireEvent.click(screen.getByText('Save to Agent'));
    expect(props.onSaveToAgent).toHaveBeenCalled();
  });

  it('a change the panel does not show (a model picked for the agent) offers saving but says nothing is modified', () => {
    panel({ hasUnsavedChanges: true, settingsChanged: false });
    expect(screen.queryByTestId('modified-badge')).toBeNull();
    expect(screen.getByText('Save to Agent')).toBeInTheDocument();
  });

  it('hidden, takes no space and cannot be reached', () => {
    panel({ showPanel: false, hasUnsavedChanges: false });
    const aside = screen.getByTestId('session-settings-panel');
    expect(aside).toHaveClass('w-0', 'invisible');
    expect(aside).toHaveAttribute('inert');
    expect(screen.queryByText('Save to Agent')).toBeNull();
    expect(screen.queryByTestId('modified-badge')).toBeNull();
  });
});

describe('share card', () => {
  it.each([
    [250_400_000, '250ms'],
    [999_999_999, '1000ms'],
    [1_000_000_000, '1.0s'],
    [1_234_000_000, '1.2s'],
  ])('latency of %d ns reads %s', (ns, text) => expect(formatLatency(ns)).toBe(text));

  it.each([
    [150.1, 'INSANE'],
    [150, 'RAPID'],
    [75.1, 'RAPID'],
    [30.1, 'NORMAL'],
    [30, 'SLOW'],
    [0, 'SLOW'],
  ])('a speed of %d is %s', (speed, tier) => expect(speedTier(speed).text).toBe(tier));

  it('splits the model name at its tag and prefers the instant speed', () => {
    const { rerender } = render(<ShareCard tokenStats={stats({ instantTokensPerSecond: 160.04 })} modelName="llama3:8b" />);
    expect(screen.getByTestId('share-model-name')).toHaveTextContent('llama3');
    expect(screen.getByTestId('share-model-tag')).toHaveTextContent('8B PARAMS');
    expect(screen.getByTestId('share-speed')).toHaveTextContent('160.0');
    expect(screen.getByTestId('speed-tier')).toHaveTextContent('INSANE');
    expect(screen.getByTestId('share-tokens')).toHaveTextContent('1,234');
    expect(screen.getByTestId('share-latency')).toHaveTextContent('250ms');
    expect(screen.getByTestId('share-card')).toHaveTextContent('KESTRIX.APP');

    rerender(<ShareCard tokenStats={stats({ tokensPerSecond: -3, totalTokens: -1 })} modelName="mistral" />);
    expect(screen.queryByTestId('share-model-tag')).toBeNull();
    expect(screen.getByTestId('share-speed')).toHaveTextContent('0.0');
    expect(screen.getByTestId('share-tokens')).toHaveTextContent('0');
  });

  it('opens over everything and closes on the overlay', () => {
    const onClose = vi.fn();
    const { rerender } = render(<ShareModal isOpen={false} onClose={onClose} tokenStats={stats()} modelName="m" />);
    expect(screen.queryByTestId('share-modal')).toBeNull();
    rerender(<ShareModal isOpen onClose={onClose} tokenStats={stats()} modelName="m" />);
    expect(screen.getByTestId('share-modal').parentElement).toBe(document.body);
    fireEvent.click(screen.getByTestId('share-card'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('share-overlay'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
