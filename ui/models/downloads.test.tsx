import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../foundation/i18n';
import { DownloadTaskRegistry, type DownloadTask } from '../ollama/downloadTasks';
import { DownloadTaskCard } from './downloadParts';
import { DownloadsPanel } from './DownloadsPanel';
import { DownloadsView } from './DownloadsView';


const registry = DownloadTaskRegistry.getInstance();

beforeEach(async () => {
  await i18n.changeLanguage('en');
  for (const t of registry.getTasks()) registry.removeTask(t.id);
});

const task = (extra: Partial<DownloadTask>): DownloadTask => ({
  id: 't',
  modelName: 'qwen3:8b',
  progress: 0,
  status: 'downloading',
  createdAt: 1,
  ...extra,
});

describe('DownloadTaskCard', () => {
  it.each<[string, Partial<DownloadTask>, string[]]>([
    ['downloading without byte counts', { progress: 42 }, ['42%']],
    ['downloading on a named server', { progress: 42, server: 'Lab box', serverUrl: 'http://lab:11434' }, ['on Lab box']],
    ['waiting to retry, with the attempt error', { progress: 42, speed: 2048, retrying: true, attempt: 3, error: 'Stream error: reset' }, ['Retrying (attempt 3) · Stream error: reset']],
    ['stopped by the user', { status: 'error', cancelled: true, error: 'Download stopped' }, ['Cancelled']],
    ['downloading with byte counts', { progress: 50, completed: 1536, total: 3072, speed: 2048 }, ['1.5 KB / 3 KB', '2.0 KB/s']],
    ['processing', { status: 'processing', progress: 100 }, ['Processing...']],
    ['completed', { status: 'completed', progress: 100 }, ['Completed']],
    ['failed with the server text', { status: 'error', error: 'pull model manifest: file does not exist' }, ['pull model manifest: file does not exist']],
    ['failed without a text', { status: 'error' }, ['Error']],
  ])('%s', (_name, extra, texts) => {
    render(<DownloadTaskCard task={task(extra)} onRemove={() => {}} onRetry={() => {}} onChat={() => {}} />);
    for (const text of texts) expect(screen.getByTestId('download-task')).toHaveTextContent(text);
  });

  it.each<[string, Partial<DownloadTask>]>([
    ['downloading', { progress: 100, completed: 10, total: 10 }],
    ['processing', { status: 'processing', progress: 100 }],
  ])('shows how long the server has been silent while %s, not while waiting to retry', (_name, extra) => {
    const quietSince = Date.now() - 75_000;
    const { rerender } = render(<DownloadTaskCard task={task({ ...extra, lastLineAt: quietSince })} onRemove={() => {}} />);
    expect(screen.getByTestId('server-wait')).toHaveTextContent('Waiting for the server… 1:15');
    rerender(<DownloadTaskCard task={task({ ...extra, lastLineAt: Date.now() })} onRemove={() => {}} />);
    expect(screen.queryByTestId('server-wait')).toBeNull();
    rerender(<DownloadTaskCard task={task({ ...extra, lastLineAt: quietSince, retrying: true })} onRemove={() => {}} />);
    if (extra.status !== 'processing') expect(screen.queryByTestId('server-wait')).toBeNull();
  });

  it('hides an attempt error and a speed of 0 while the task is still downloading', () => {
    render(<DownloadTaskCard task={task({ error: 'connection reset', progress: 10, speed: 0 })} onRemove={() => {}} />);
    expect(screen.getByTestId('download-task')).not.toHaveTextContent('connection reset');
    expect(screen.getByTestId('download-task')).not.toHaveTextContent('B/s');
  });

  it('offers Cancel while running, Chat when completed, Retry (never Chat) when failed, and Remove once finished', async () => {
    const user = userEvent.setup();
    const onCancel = vi.fn();
    const onRemove = vi.fn();
    const onRetry = vi.fn();
    const buttons = () => screen.getAllByRole('button').map((b) => b.textContent || b.getAttribute('aria-label'));
    const { rerender } = render(<DownloadTaskCard task={task({ status: 'processing' })} onRemove={onRemove} onCancel={onCancel} onRetry={onRetry} />);
    expect(buttons()).toEqual(['Cancel']);
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledWith('t');
    rerender(<DownloadTaskCard task={task({ status: 'completed' })} onRemove={onRemove} onRetry={onRetry} onChat={() => {}} />);
    expect(buttons()).toEqual(['Chat', 'Remove from list']);
    rerender(<DownloadTaskCard task={task({ status: 'error' })} onRemove={onRemove} onRetry={onRetry} onChat={() => {}} />);
    expect(buttons()).toEqual(['Retry', 'Remove from list']);
    await user.click(screen.getByRole('button', { name: 'Retry' }));
    expect(onRetry).toHaveBeenCalledWith('qwen3:8b', 't');
    await user.click(screen.getByRole('button', { name: 'Remove from list' }));
    expect(onRemove).toHaveBeenCalledWith('t');
    rerender(<DownloadTaskCard task={task({ status: 'error' })} onRemove={onRemove} />);
    expect(buttons()).toEqual(['Remove from list']);
  });
});

describe('DownloadsView', () => {
  it('shows the empty state, then tasks newest first; Retry drops the failed task and starts a new pull', async () => {
    const user = userEvent.setup();
    // The shell's pull handler: a retry replaces the failed task with a new one.
    const onPullModel = vi.fn(async (name: string, retryOf?: string) => {
      if (retryOf) registry.removeTask(retryOf);
      registry.addTask(name);
      return true;
    });
    render(<DownloadsView onPullModel={onPullModel} onChat={() => {}} />);
    expect(screen.getByTestId('downloads-empty')).toBeInTheDocument();
    let older = '';
    act(() => {
      older = registry.addTask('older');
      registry.updateTask(older, { status: 'error', createdAt: 1, error: 'boom' });
      registry.updateTask(registry.addTask('newer'), { status: 'completed', createdAt: 2 });
    });
    expect(screen.getAllByTestId('download-task').map((c) => c.dataset.model)).toEqual(['newer', 'older']);
    await user.click(within(screen.getAllByTestId('download-task')[1]).getByRole('button', { name: 'Retry' }));
    expect(onPullModel).toHaveBeenCalledWith('older', older);
    expect(registry.getTask(older)).toBeUndefined();
    const cards = screen.getAllByTestId('download-task');
    expect(cards.map((c) => [c.dataset.model, c.dataset.status])).toEqual([
      ['older', 'downloading'],
      ['newer', 'completed'],
    ]);
  });

  it('pulls from the form: blanks refused, "Pulling..." until done, closed on success, kept on failure, message when the handler throws', async () => {
    const user = userEvent.setup();
    let finish!: (ok: boolean) => void;
    const onPullModel = vi.fn(() => new Promise<boolean>((r) => (finish = r)));
    render(<DownloadsView onPullModel={onPullModel} onChat={() => {}} />);
    await user.click(screen.getByTestId('toggle-pull-form'));
    const input = screen.getByTestId('pull-name');
    await user.type(input, '   {Enter}');
    expect(onPullModel).not.toHaveBeenCalled();
    expect(screen.getByTestId('pull-submit')).toBeDisabled();

    await user.clear(input);
    await user.type(input, ' no-such-model {Enter}');
    expect(onPullModel).toHaveBeenCalledWith('no-such-model');
    expect(screen.getByTestId('pull-submit')).toHaveTextContent('Pulling...');
    await user.type(input, '{Enter}');
    expect(onPullModel).toHaveBeenCalledTimes(1);
    await act(async () => finish(false));
    expect(screen.getByTestId('pull-form')).toBeInTheDocument();
    expect(screen.queryByTestId('pull-error')).toBeNull();

    onPullModel.mockRejectedValueOnce(new Error('x'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await user.click(screen.getByTestId('pull-submit'));
    // The message names the field's text as typed, blanks included.
    expect((await screen.findByTestId('pull-error')).textContent).toBe('Failed to pull model:  no-such-model ');

    await user.click(screen.getByTestId('pull-submit'));
    await act(async () => finish(true));
    expect(screen.queryByTestId('pull-form')).toBeNull();
  });

  it('without a pull handler says pulls are not available', async () => {
    const user = userEvent.setup();
    render(<DownloadsView />);
    await user.click(screen.getByTestId('toggle-pull-form'));
    await user.type(screen.getByTestId('pull-name'), 'x{Enter}');
    expect(screen.getByTestId('pull-error')).toHaveTextContent('Pull functionality is not available');
  });
});

describe('DownloadsPanel', () => {
  it('lists the same tasks in compact cards and closes', async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    registry.updateTask(registry.addTask('gemma3:4b'), { progress: 30 });
    render(<DownloadsPanel onClose={onClose} />);
    expect(screen.getByTestId('download-task')).toHaveTextContent('30%');
    await user.click(screen.getByRole('button', { name: 'Close sidebar' }));
    expect(onClose).toHaveBeenCalled();
  });
});
