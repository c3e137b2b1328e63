import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { freshPlatform, serviceTarget, settle } from './test/harness';
import { Analytics } from './foundation/analytics/Analytics';
import { AppRoot } from './AppRoot';
import i18n from './foundation/i18n';
import { DEFAULT_CONFIG } from './foundation/config/types';
import { DEFAULT_LIBRARY_URL } from './catalogue/OllamaLibrarySource';

// The views are chunks of their own; loading their modules once here keeps
// the first visit in a test from waiting on the transform of a busy machine.
beforeAll(async () => {
  await Promise.all([import('./settings/SettingsPage'), import('./chat/ChatPage')]);
});

afterEach(() => {
  Analytics.target = { host: '', siteId: '' };
});

async function start() {
  const onFirstRender = vi.fn();
  render(<AppRoot onFirstRender={onFirstRender} />);
  await act(() => settle(10));
  return { onFirstRender };
}

// Requests other than those to the Ollama server (the shell loads its models)
// and to the model library (the online catalogue reads it from the start).
const nonOllamaRequests = (p: ReturnType<typeof freshPlatform>) =>
  p
    .callsOf('fetch_request')
    .filter((a) => !String(a.request.url).startsWith('http://localhost:11434/') && !a.request.url.startsWith(DEFAULT_LIBRARY_URL));

const sentEvents = (p: ReturnType<typeof freshPlatform>) =>
  nonOllamaRequests(p).map((a) => JSON.parse(a.request.body).payload.name);

describe('first start', () => {
  it('shows and saves "Local Server", with every default key and no version', async () => {
    await i18n.changeLanguage('en');
    const p = freshPlatform();
    const { onFirstRender } = await start();
    expect(onFirstRender).toHaveBeenCalledOnce();
    expect(screen.getByRole('button', { name: /Local Server/ })).toBeInTheDocument();
    const stored = p.readStoreFile('config.json')!.config as Record<string, unknown>;
    const { appVersion: _v, ...defaults } = DEFAULT_CONFIG;
    expect(Object.keys(stored).sort()).toEqual(Object.keys(defaults).sort());
    expect(stored.servers).toEqual([
      { id: 'local', name: 'Local Server', url: 'http://localhost:11434', active: true, isConnected: false, lastChecked: 0 },
    ]);
    expect(serviceTarget()).toEqual({ url: 'http://localhost:11434' });
  });

  it('sends nothing anywhere without an analytics host', async () => {
    const p = freshPlatform();
    await start();
    expect(nonOllamaRequests(p)).toEqual([]);
  });

  it('sends "App Started" once per page start, not on later settings changes', async () => {
    Analytics.target = { host: 'https://stats.invalid', siteId: 'site' };
    const p = freshPlatform();
    p.handle('fetch_request', () => ({ status: 200, body: [] }));
    await start();
    // A settings write (as the sidebar's resize makes) changes the settings object again.
    const handle = screen.getByRole('separator');
    fireEvent.mouseDown(handle, { clientX: 100 });
    fireEvent.mouseMove(document, { clientX: 150 });
    fireEvent.mouseUp(document);
    await act(() => settle(10));
    expect(p.readStoreFile('config.json')).toMatchObject({ config: { sidebarWidth: 242 } });
    expect(sentEvents(p)).toEqual(['App Started']);
  });
});

describe('stored servers', () => {
  it('selects the first server when none is active, and points the service at it', async () => {
    freshPlatform({
      files: {
        'config.json': {
          config: {
            servers: [
              { id: 'a', name: 'Alpha', url: 'http://alpha:11434', username: 'u' },
              { id: 'b', name: 'Beta', url: 'http://beta:11434' },
            ],
          },
        },
      },
      secrets: { a: 'pw' },
    });
    await start();
    expect(screen.getByRole('button', { name: /Alpha/ })).toBeInTheDocument();
    expect(serviceTarget()).toEqual({ url: 'http://alpha:11434', username: 'u', password: 'pw' });
  });
});

describe('start-up reads', () => {
  const twoServers = {
    servers: [
      { id: 'a', name: 'Alpha', url: 'http://127.0.0.1:9', username: 'u', active: true },
      { id: 'b', name: 'Beta', url: 'http://127.0.0.1:9' },
    ],
  };

  it('ask the secret store once per server, and check stored theme and language values', async () => {
    await i18n.changeLanguage('en');
    const p = freshPlatform({
      files: { 'config.json': { config: { ...twoServers, language: 'fr', theme: 'purple' } } },
      secrets: { a: 'pw' },
    });
    await start();
    expect(p.callsOf('plugin:secrets|get').map((a) => a.key).sort()).toEqual(['a', 'b']);
    // A hand-edited value falls back to the default: English, the OS look.
    expect(within(screen.getByTestId('sidebar')).getByText('Dashboard')).toBeInTheDocument();
    expect(document.documentElement.lang).toBe('en');
  });
});

describe('views and shortcuts', () => {
  it('keeps the chat page mounted while other views are shown', async () => {
    freshPlatform();
    await start();
    const chat = screen.getByTestId('chat-container');
    expect(chat).toHaveClass('hidden');
    fireEvent.click(screen.getByRole('button', { name: 'Chat' }));
    expect(chat).not.toHaveClass('hidden');
    expect(screen.queryByTestId('view-dashboard')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
    expect(screen.getByTestId('chat-container')).toBe(chat);
    expect(chat).toHaveClass('hidden');
    expect(screen.getByTestId('view-dashboard')).toBeInTheDocument();
  });

  it('Ctrl+, opens the general settings, Ctrl+/ the shortcuts, Ctrl+H hides the window', async () => {
    const p = freshPlatform();
    await start();
    await act(async () => fireEvent.keyDown(document, { key: ',', ctrlKey: true }));
    expect(await screen.findByTestId('settings-category')).toHaveTextContent('General');
    fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
    await act(async () => fireEvent.keyDown(document, { key: '/', ctrlKey: true }));
    expect(await screen.findByTestId('settings-category')).toHaveTextContent('Shortcuts');
    await act(async () => fireEvent.keyDown(document, { key: 'h', ctrlKey: true }));
    await act(() => settle());
    expect(p.callsOf('hide_window')).toHaveLength(1);
    expect(p.windowState.visible).toBe(false);
  });

  it('Ctrl+H while typing in a field is no shortcut', async () => {
    const p = freshPlatform();
    await start();
    const input = document.createElement('input');
    document.body.appendChild(input);
    await act(async () => fireEvent.keyDown(input, { key: 'h', ctrlKey: true }));
    expect(p.callsOf('hide_window')).toEqual([]);
    input.remove();
  });

  it('shows the shell in Chinese with language "zh"', async () => {
    freshPlatform({ files: { 'config.json': { config: { language: 'zh' } } } });
    await start();
    const sidebar = screen.getByTestId('sidebar');
    for (const text of ['仪表盘', '已安装', '发现', '下载', '对话', '智能体', '模型工厂']) {
      expect(within(sidebar).getByText(text)).toBeInTheDocument();
    }
    await act(() => i18n.changeLanguage('en'));
  });
});
