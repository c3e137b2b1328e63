import { act, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { getShortcutService } from './ShortcutService';
import { ShortcutProvider } from './ShortcutProvider';
import { useShortcut, useShortcutScope } from './useShortcut';

function ChatView({ onNewChat, agentSelected }: { onNewChat: () => void; agentSelected: boolean }) {
  useShortcutScope('chat');
  useShortcut('new-chat', onNewChat, () => agentSelected);
  return null;
}

function Harness({ onNewChat }: { onNewChat: () => void }) {
  const [view, setView] = useState<'chat' | 'none'>('chat');
  const [agent, setAgent] = useState(false);
  return (
    <ShortcutProvider>
      {view === 'chat' && <ChatView onNewChat={onNewChat} agentSelected={agent} />}
      <button onClick={() => setAgent(true)}>agent</button>
      <button onClick={() => setView('none')}>leave</button>
    </ShortcutProvider>
  );
}

const ctrlN = () => {
  const event = new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event;
};

describe('shortcut hooks', () => {
  it('bind a handler under its condition and scope, and unbind when the view goes', async () => {
    const onNewChat = vi.fn();
    const { getByText, unmount } = render(<Harness onNewChat={onNewChat} />);
    expect(getShortcutService().getActiveScope()).toBe('chat');
    // No agent selected: the key is not stopped and nothing runs.
    expect(ctrlN().defaultPrevented).toBe(false);

    fireEvent.click(getByText('agent'));
    await act(async () => expect(ctrlN().defaultPrevented).toBe(true));
    expect(onNewChat).toHaveBeenCalledOnce();

    fireEvent.click(getByText('leave'));
    expect(getShortcutService().getActiveScope()).toBe('global');
    expect(ctrlN().defaultPrevented).toBe(false);
    expect(onNewChat).toHaveBeenCalledOnce();
    unmount();
  });

  it('warn about an id that is not predefined', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    function Bad() {
      useShortcut('no-such-shortcut', () => {});
      return null;
    }
    render(
      <ShortcutProvider>
        <Bad />
      </ShortcutProvider>,
    );
    expect(warn).toHaveBeenCalledWith(
      'Predefined shortcut with id "no-such-shortcut" not found. Make sure it\'s defined in PREDEFINED_SHORTCUTS.',
    );
  });
});
