import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../foundation/i18n';
import type { LocalModel } from '../ollama/types';
import { CopyModelDialog, ModelInfoDialog, PushModelDialog } from './modelDialogs';

beforeEach(() => i18n.changeLanguage('en'));

const MODEL = { name: 'me/llama3:8b', model: 'me/llama3:8b', size: 1, digest: 'd', modified_at: '2024-01-01T00:00:00Z' } as unknown as LocalModel;

type Dialog = (props: { open: boolean; onClose: () => void }) => React.ReactNode;
const DIALOGS: [string, string, Dialog][] = [
  ['details', 'model-info-dialog', ({ open, onClose }) => <ModelInfoDialog isOpen={open} model={MODEL} onClose={onClose} />],
  ['copy', 'copy-model-dialog', ({ open, onClose }) => <CopyModelDialog isOpen={open} sourceModel="llama3:8b" onClose={onClose} onCopy={async () => {}} />],
  ['push', 'push-model-dialog', ({ open, onClose }) => <PushModelDialog isOpen={open} modelName="me/llama3:8b" onClose={onClose} onPush={async () => {}} />],
];

function Opener({ dialog: D }: { dialog: Dialog }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      <button>behind</button>
      <D open={open} onClose={() => setOpen(false)} />
    </>
  );
}

describe('the installed view dialogs and the keyboard', () => {
  it.each(DIALOGS)('%s: takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async (_, testId, dialog) => {
    const user = userEvent.setup();
    render(<Opener dialog={dialog} />);
    await user.click(screen.getByText('open'));
    const box = screen.getByTestId(testId);
    expect(box.contains(document.activeElement)).toBe(true);
    for (let i = 0; i < 8; i++) {
      await user.tab();
      expect(box.contains(document.activeElement), `Tab ${i + 1}`).toBe(true);
    }
    await user.tab({ shift: true });
    expect(box.contains(document.activeElement)).toBe(true);
    await user.keyboard('{Escape}');
    expect(screen.queryByTestId(testId)).toBeNull();
    expect(screen.getByText('open')).toHaveFocus();
  });

  it('after a failed copy the field has the focus again, and keys pressed with the focus lost still reach the dialog', async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<CopyModelDialog isOpen sourceModel="llama3:8b" onClose={onClose} onCopy={() => Promise.reject(new Error('no space left on device'))} />);
    await user.keyboard('dest{Enter}');
    await screen.findByRole('alert');
    expect(screen.getByPlaceholderText('Enter new model name...')).toHaveFocus();
    // Focus on the page's body, as when a focused button is disabled.
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    await user.tab();
    expect(screen.getByTestId('copy-model-dialog').contains(document.activeElement)).toBe(true);
    (document.activeElement as HTMLElement).blur();
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalled();
  });

  it('a busy dialog ignores Escape', async () => {
    const user = userEvent.setup();
    let finish = () => {};
    const onClose = vi.fn();
    render(<PushModelDialog isOpen modelName="me/llama3:8b" onClose={onClose} onPush={() => new Promise<void>((r) => (finish = r))} />);
    await user.click(screen.getByRole('button', { name: 'Push' }));
    await user.keyboard('{Escape}');
    expect(onClose).not.toHaveBeenCalled();
    finish();
  });
});
