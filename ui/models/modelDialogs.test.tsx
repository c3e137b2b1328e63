import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../foundation/i18n';
import { CopyModelDialog, DeleteModelsDialog, PushModelDialog } from './modelDialogs';
import { isInstalledName } from './modelPredicates';
import { OllamaHttpError } from '../ollama/OllamaClient';


beforeEach(() => i18n.changeLanguage('en'));
afterEach(() => vi.useRealTimers());

function CopyHarness({ onCopy, isInstalled }: { onCopy: (name: string) => Promise<void>; isInstalled?: (name: string) => boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <CopyModelDialog isOpen={open} sourceModel="llama3:8b" onClose={() => setOpen(false)} onCopy={onCopy} isInstalled={isInstalled} />
    </>
  );
}

const field = () => screen.getByPlaceholderText('Enter new model name...');
const copyButton = () => screen.getByRole('button', { name: 'Copy' });

describe('CopyModelDialog', () => {
  it('refuses an empty name on Enter and the source name (trimmed) without a request', async () => {
    const user = userEvent.setup();
    const onCopy = vi.fn(async () => {});
    render(<CopyHarness onCopy={onCopy} />);
    expect(field()).toHaveFocus();
    expect(copyButton()).toBeDisabled();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('alert')).toHaveTextContent('Please enter a model name');
    await user.type(field(), '  llama3:8b {Enter}');
    expect(screen.getByRole('alert')).toHaveTextContent('New name must be different from source');
    await user.type(field(), 'x');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onCopy).not.toHaveBeenCalled();
  });

  it('copies under the trimmed name, closes 1.5 s after success, and reopens empty', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const onCopy = vi.fn(async () => {});
    render(<CopyHarness onCopy={onCopy} />);
    await user.type(field(), '  mine:latest  ');
    await user.click(copyButton());
    expect(onCopy).toHaveBeenCalledWith('mine:latest');
    expect(screen.getByText('Model copied successfully!')).toBeInTheDocument();
    expect(field()).toBeDisabled();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(screen.queryByTestId('copy-model-dialog')).toBeNull();
    await user.click(screen.getByText('reopen'));
    expect(field()).toHaveValue('');
  });

  it('shows the thrown message and stays usable; cannot be closed while copying', async () => {
    const user = userEvent.setup();
    let fail!: (e: Error) => void;
    const onCopy = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    render(<CopyHarness onCopy={onCopy} />);
    await user.type(field(), 'dest');
    await user.click(copyButton());
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    fireEvent.click(screen.getByTestId('copy-model-dialog').parentElement!);
    expect(screen.getByTestId('copy-model-dialog')).toBeInTheDocument();
    await act(async () => fail(new Error('model "nope" not found')));
    expect(screen.getByRole('alert')).toHaveTextContent('model "nope" not found');
    expect(field()).toBeEnabled();
    fireEvent.click(screen.getByTestId('copy-model-dialog').parentElement!);
    expect(screen.queryByTestId('copy-model-dialog')).toBeNull();
  });

  it("shows a server's refusal as its own text and status, not the JSON it came in", async () => {
    const user = userEvent.setup();
    const onCopy = vi.fn(() => Promise.reject(new OllamaHttpError(500, 'Internal Server Error', '{"error":"no space left on device"}')));
    render(<CopyHarness onCopy={onCopy} />);
    await user.type(field(), 'dest{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent(/^500 Internal Server Error: no space left on device$/);
  });
});

describe('copying onto an installed name', () => {
  it('asks first: the first Copy warns and turns into Replace, which copies; another name takes the warning away', async () => {
    const user = userEvent.setup();
    const onCopy = vi.fn(async () => {});
    const installed = [{ name: 'qwen3:8b', model: 'qwen3:8b' }, { name: 'mine:latest', model: 'mine:latest' }];
    render(<CopyHarness onCopy={onCopy} isInstalled={(name) => isInstalledName(installed, name)} />);
    await user.type(field(), 'MINE');
    await user.click(copyButton());
    expect(onCopy).not.toHaveBeenCalled();
    expect(screen.getByTestId('copy-replace-warning')).toHaveTextContent('MINE is already installed. Copying replaces it');
    await user.type(field(), '2');
    expect(screen.queryByTestId('copy-replace-warning')).toBeNull();
    await user.keyboard('{Backspace}');
    expect(onCopy).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: 'Replace' }));
    expect(onCopy).toHaveBeenCalledWith('MINE');
    // Answered: beside the success note there is no Replace left.
    expect(await screen.findByText('Model copied successfully!')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Replace' })).toBeNull();
  });

  it('knows a name with or without its default tag, in any case', () => {
    const installed = [{ name: 'ann/tiny:latest', model: 'ann/tiny:latest' }, { name: 'qwen3:8b', model: 'qwen3:8b' }];
    expect(['ann/tiny', 'ANN/Tiny:latest', 'qwen3:8b', 'qwen3', 'qwen3:8b-q4', 'tiny'].map((n) => isInstalledName(installed, n))).toEqual([
      true,
      true,
      true,
      false,
      false,
      false,
    ]);
  });
});

describe('PushModelDialog', () => {
  it('for a name without a namespace shows the format notice and a disabled push button', () => {
    render(<PushModelDialog isOpen modelName="llama3:8b" onClose={() => {}} onPush={vi.fn()} />);
    expect(screen.getByTestId('push-format-notice')).toHaveTextContent('Format Required');
    expect(screen.getByRole('button', { name: 'Push' })).toBeDisabled();
  });

  it('shows the latest status while pushing, cannot be closed meanwhile, and shows the server error after', async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    let report!: (s: string) => void;
    let fail!: (e: Error) => void;
    const onPush = vi.fn((onStatus: (s: string) => void) => {
      report = onStatus;
      return new Promise<void>((_, reject) => (fail = reject));
    });
    render(<PushModelDialog isOpen modelName="ann/llama3:8b" onClose={onClose} onPush={onPush} />);
    expect(screen.getByText(/This will push the model/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Push' }));
    act(() => report('retrieving manifest'));
    act(() => report('pushing 0a1b2c3d4e5f'));
    expect(screen.getByTestId('push-status')).toHaveTextContent('pushing 0a1b2c3d4e5f');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    fireEvent.click(screen.getByTestId('push-model-dialog').parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => fail(new Error('unauthorized: access denied')));
    expect(screen.getByRole('alert')).toHaveTextContent('unauthorized: access denied');
    expect(screen.getByRole('button', { name: 'Push' })).toBeEnabled();
  });
});

describe('DeleteModelsDialog', () => {
  it.each([
    [1, 'Are you sure you want to delete 1 selected model? This action cannot be undone.'],
    [2, 'Are you sure you want to delete 2 selected models? This action cannot be undone.'],
  ])('for %d reads "%s"', (count, text) => {
    render(<DeleteModelsDialog isOpen selectedCount={count} onConfirm={() => {}} onCancel={() => {}} isDeleting={false} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('disables both buttons while deleting', () => {
    render(<DeleteModelsDialog isOpen selectedCount={3} onConfirm={() => {}} onCancel={() => {}} isDeleting />);
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Deleting...' })).toBeDisabled();
  });
});
