import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import i18n from './foundation/i18n';
import { FileNotices } from './FileNotices';
import { freshPlatform, settle } from './test/harness';

describe('FileNotices', () => {
  beforeEach(async () => {
    await i18n.changeLanguage('en');
  });

  it('shows the notices found before the page started and those that come later, each until dismissed', async () => {
    const p = freshPlatform();
    p.handle('file_notices', () => [
      { kind: 'settings-damaged', path: '/d/config.json', aside: '/d/config.json.corrupt-17' },
    ]);
    render(<FileNotices />);
    await act(() => settle());
    expect(screen.getByRole('alert').textContent).toContain('/d/config.json.corrupt-17');

    await act(async () => {
      p.emit('kestrix://file-notice', { kind: 'database-unreadable', path: '/c/chat.db' });
      p.emit('kestrix://file-notice', { kind: 'database-unreadable', path: '/c/chat.db' }); // told twice, shown once
      await settle();
    });
    const alerts = screen.getAllByRole('alert');
    expect(alerts).toHaveLength(2);
    expect(alerts[1].textContent).toContain('/c/chat.db');
    expect(alerts[1].textContent).toContain('chats cannot be loaded');

    fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss' })[0]);
    expect(screen.getAllByRole('alert')).toHaveLength(1);
  });

  it('shows nothing when every file was fine', async () => {
    const p = freshPlatform();
    p.handle('file_notices', () => []);
    const { container } = render(<FileNotices />);
    await act(() => settle());
    expect(container.innerHTML).toBe('');
  });
});
