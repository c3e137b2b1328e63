import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../foundation/i18n';
import { ShortcutProvider } from '../foundation/shortcuts/ShortcutProvider';
import type { LocalModel, RunningModel } from '../ollama/types';
import { Dashboard, type DashboardProps } from './DashboardView';
import { sparklinePaths } from './dashboardParts';

const local = (name: string, modified: string, extra: Partial<LocalModel> = {}): LocalModel => ({
  name,
  model: name,
  modified_at: modified,
  size: 1024 ** 3,
  digest: '',
  details: { families: [] },
  ...extra,
});
const running = (name: string, size_vram: number, extra: Partial<RunningModel> = {}): RunningModel => ({
  name,
  model: name,
  size: 2 * 1024 ** 3,
  size_vram,
  expires_at: new Date(Date.now() + 5 * 60_000 + 5000).toISOString(),
  details: { quantization_level: 'Q4_K_M' },
  ...extra,
});

function renderDashboard(props: Partial<DashboardProps> = {}) {
  const all: DashboardProps = { onChat: vi.fn(), onViewModelDetail: vi.fn(), ...props };
  const view = render(
    <ShortcutProvider>
      <Dashboard {...all} />
    </ShortcutProvider>,
  );
  const rerender = (next: Partial<DashboardProps>) =>
    view.rerender(
      <ShortcutProvider>
        <Dashboard {...all} {...next} />
      </ShortcutProvider>,
    );
  return { ...view, props: all, rerender };
}

beforeEach(() => i18n.changeLanguage('en'));

describe('sparklinePaths', () => {
  it('draws nothing for one sample and spaces samples by index on a fixed scale', () => {
    expect(sparklinePaths([{ time: 0, value: 5 }], 10)).toBeNull();
    const p = sparklinePaths([{ time: 0, value: 0 }, { time: 99, value: 10 }, { time: 100, value: 5 }], 10)!;
    expect(p.line).toBe('M 2 30 C 31 30, 31 2, 60 2 C 89 2, 89 16, 118 16');
    expect(p.area).toBe(`${p.line} L 118 30 L 2 30 Z`);
    // Without a scale the largest sample is used.
    expect(sparklinePaths([{ time: 0, value: 4 }, { time: 1, value: 8 }], 0)!.last).toEqual({ x: 118, y: 2 });
  });
});

describe('Dashboard', () => {
  it('with nothing running reads 0 B and 0 without the trend, shows the empty panel, and asks for a refresh once', () => {
    const onRefreshRunningModels = vi.fn(async () => {});
    renderDashboard({ runningModels: [], localModels: [], onRefreshRunningModels });
    expect(screen.getByTestId('metric-running-value')).toHaveTextContent('0');
    expect(within(screen.getByTestId('metric-running')).queryByText('Online')).toBeNull();
    expect(screen.getByTestId('metric-vram-value')).toHaveTextContent('0 B');
    expect(screen.getByTestId('metric-disk-value')).toHaveTextContent('0 B');
    expect(screen.getByText('No models running')).toBeInTheDocument();
    expect(screen.getByText('No models installed')).toBeInTheDocument();
    expect(screen.getByText('No trending models listed')).toBeInTheDocument();
    expect(onRefreshRunningModels).toHaveBeenCalledOnce();
  });

  it('adds a memory sample per change of the sum, keeps the last 20, and shows the chart from two samples on', () => {
    const { rerender } = renderDashboard({ runningModels: [running('a', 1000)] });
    expect(screen.queryByTestId('sparkline')).toBeNull();
    rerender({ runningModels: [running('a', 1000)] });
    expect(screen.queryByTestId('sparkline')).toBeNull();
    for (let i = 2; i <= 25; i++) rerender({ runningModels: [running('a', 1000 * i)] });
    const line = () => screen.getByTestId('sparkline').querySelectorAll('path')[1].getAttribute('d')!;
    expect(line().match(/C /g)).toHaveLength(19);
    // A drop after the peak keeps the old scale: 25000 × 1.2 stays the top.
    rerender({ runningModels: [running('a', 100)] });
    const lastY = Number(line().trim().split(' ').at(-1));
    expect(lastY).toBeCloseTo(30 - (100 / 30000) * 28, 5);
    expect(screen.getByTestId('metric-running')).toHaveTextContent('Online');
  });

  it('shows a running model with its figures; no VRAM figure when held in main memory; Chat finds the installed model or does nothing', () => {
    const onChat = vi.fn();
    const installed = local('qwen3:8b', '2025-01-01T00:00:00Z');
    renderDashboard({
      onChat,
      localModels: [installed],
      runningModels: [running('qwen3:8b', 3 * 1024 ** 3), running('ghost:1b', 0)],
    });
    const [first, second] = screen.getAllByTestId('running-model-card');
    expect(within(first).getByTestId('running-vram')).toHaveTextContent('3 GB');
    expect(within(first).getByTestId('running-expiry')).toHaveTextContent('5 minutes');
    expect(within(second).queryByTestId('running-vram')).toBeNull();
    fireEvent.click(within(second).getByRole('button', { name: 'Chat' }));
    expect(onChat).not.toHaveBeenCalled();
    fireEvent.click(within(first).getByRole('button', { name: 'Chat' }));
    expect(onChat).toHaveBeenCalledWith(installed);
  });

  it('unloads through the callback, showing the unloading state', async () => {
    let finish!: () => void;
    const onUnloadModel = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const { rerender } = renderDashboard({ runningModels: [running('a', 1)], onUnloadModel });
    fireEvent.click(screen.getByRole('button', { name: 'Unload' }));
    expect(onUnloadModel).toHaveBeenCalledWith('a');
    rerender({ runningModels: [running('a', 1)], onUnloadModel, unloadingModels: ['a'] });
    expect(screen.getByRole('button', { name: 'Unloading...' })).toBeDisabled();
    await act(async () => finish());
  });

  it('with no server answering names it with a Retry, shows no counts and no advice to download; the trending card says why', () => {
    const server = { name: 'Local Server', url: 'http://127.0.0.1:11434', reason: 'Fetch failed: Connection refused', answered: false };
    const onRetryLocal = vi.fn();
    const onRefreshRunningModels = vi.fn(async () => {});
    const onRetryOnline = vi.fn();
    renderDashboard({
      localError: 'Failed to fetch models from Ollama. Please check your connection and try again.',
      localErrorServer: server,
      onRetryLocal,
      runningError: 'Failed to fetch running models from Ollama. Please check your connection and try again.',
      runningErrorServer: server,
      onRefreshRunningModels,
      onlineError: 'The model library could not be reached. Please check your network connection and try again.',
      onlineErrorDetail: 'Could not resolve host: library.example',
      onRetryOnline,
    });
    for (const id of ['recent-models-error', 'running-models-error']) {
      expect(screen.getByTestId(`${id}-title`)).toHaveTextContent('No answer from Local Server (http://127.0.0.1:11434)');
      expect(screen.getByTestId(id)).toHaveTextContent('Connection refused');
    }
    expect(screen.queryByText('No models installed')).toBeNull();
    expect(screen.getByTestId('metric-installed-value')).toHaveTextContent('—');
    expect(screen.getByTestId('metric-running-value')).toHaveTextContent('—');
    fireEvent.click(screen.getByTestId('recent-models-error-retry'));
    expect(onRetryLocal).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('running-models-error-retry'));
    expect(onRefreshRunningModels).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('trending-error')).toHaveTextContent('The model library could not be reached');
    expect(screen.getByTestId('trending-error-detail')).toHaveTextContent('Could not resolve host: library.example');
    fireEvent.click(screen.getByTestId('trending-retry'));
    expect(onRetryOnline).toHaveBeenCalledTimes(1);
  });

  it('replaces the whole panel, header included, with the error box', () => {
    renderDashboard({ runningModels: [running('a', 1)], runningError: 'Failed to unload model: a' });
    expect(screen.getByTestId('running-models-error')).toHaveTextContent('Failed to load running models');
    expect(screen.getByTestId('running-models-error')).toHaveTextContent('Failed to unload model: a');
    expect(screen.queryByTestId('running-models-panel')).toBeNull();
  });

  it('lists the three newest installed models, without Chat for an embedding model, and three trending entries', () => {
    const onViewModelDetail = vi.fn();
    renderDashboard({
      onViewModelDetail,
      localModels: [
        local('old', '2024-01-01T00:00:00Z'),
        local('nomic-embed-text', '2025-03-01T00:00:00Z', { capabilities: ['embedding'] }),
        local('mid', '2024-06-01T00:00:00Z', { capabilities: ['completion', 'vision'] }),
        local('new', '2025-02-01T00:00:00Z'),
      ],
      onlineModels: [
        { id: 'one', name: 'one', description: 'first' },
        { id: 'two', name: 'two', description: '' },
        { id: 'three', name: 'three' },
        { id: 'four', name: 'four' },
      ],
    });
    const recent = screen.getAllByTestId('recent-model');
    expect(screen.getAllByTestId('recent-model-name').map((r) => r.textContent)).toEqual([
      'nomic-embed-text',
      'new',
      'mid',
    ]);
    expect(within(recent[0]).queryByRole('button', { name: 'Chat' })).toBeNull();
    expect(within(recent[1]).getByRole('button', { name: 'Chat' })).toBeInTheDocument();
    const trending = screen.getAllByTestId('trending-model');
    expect(trending).toHaveLength(3);
    expect(within(trending[0]).getByText('HOT')).toBeInTheDocument();
    expect(within(trending[1]).queryByText('HOT')).toBeNull();
    expect(trending[1]).toHaveTextContent('No description available');
    fireEvent.click(trending[2]);
    expect(onViewModelDetail).toHaveBeenCalledWith('three');
  });

  it('shows the loading placeholders of each part', () => {
    renderDashboard({ isLoadingLocal: true, isLoadingRunning: true, isLoadingOnline: true });
    expect(screen.getByText('Loading running models...')).toBeInTheDocument();
    expect(screen.getAllByTestId('skeleton-rows')).toHaveLength(2);
    expect(screen.getByTestId('metric-installed')).toHaveAttribute('data-loading');
  });
});
