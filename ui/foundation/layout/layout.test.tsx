import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { downloadTaskRegistry } from '../../ollama/downloadTasks';
import { holdCallsUntilFirstFrame, releaseHeldCalls } from '../../platform';
import { freshPlatform, settle } from '../../test/harness';
import { installPageGuards } from '../pageGuards';
import { setSystemDark } from '../../test/media';
import { ConfigProvider } from '../config/ConfigProvider';
import i18n from '../i18n';
import { ThemeProvider } from '../theme/ThemeProvider';
import { AppMenu } from './AppMenu';
import { ServerSelector } from './ServerSelector';
import { Sidebar, type SidebarProps } from './Sidebar';
import { ThemeToggle } from './ThemeToggle';
import { TitleBar } from './TitleBar';
import { UpdateBanner } from './UpdateBanner';

async function renderWithProviders(ui: ReactNode) {
  await i18n.changeLanguage('en');
  const result = render(
    <ConfigProvider>
      <ThemeProvider>{ui}</ThemeProvider>
    </ConfigProvider>,
  );
  await act(() => settle(10));
  return result;
}

const sidebarProps = (extra: Partial<SidebarProps> = {}): SidebarProps => ({
  activeView: 'dashboard',
  selectedServer: 'local',
  localModels: [],
  servers: [],
  onSelectServer: vi.fn(),
  onChangeView: vi.fn(),
  ...extra,
});

describe('Sidebar', () => {
  const added: string[] = [];
  afterEach(() => added.splice(0).forEach((id) => downloadTaskRegistry.removeTask(id)));

  it('starts at the stored width, and a drag moves from the shown width within 200..400; its end is saved', async () => {
    const p = freshPlatform();
    await renderWithProviders(<Sidebar {...sidebarProps()} />);
    const sidebar = screen.getByTestId('sidebar');
    expect(sidebar.style.width).toBe('192px');
    const handle = screen.getByRole('separator');

    fireEvent.mouseDown(handle, { clientX: 192 });
    fireEvent.mouseMove(document, { clientX: 193 });
    expect(sidebar.style.width).toBe('193px');
    fireEvent.mouseMove(document, { clientX: 100 });
    expect(sidebar.style.width).toBe('192px');
    fireEvent.mouseMove(document, { clientX: 2000 });
    expect(sidebar.style.width).toBe('400px');
    expect(document.body.style.cursor).toBe('col-resize');
    fireEvent.mouseUp(document);
    await act(() => settle());
    expect(document.body.style.cursor).toBe('');
    expect(p.readStoreFile('config.json')).toMatchObject({ config: { sidebarWidth: 400 } });

    fireEvent.mouseDown(handle, { clientX: 400 });
    fireEvent.mouseMove(document, { clientX: -500 });
    fireEvent.mouseUp(document);
    await act(() => settle());
    expect(sidebar.style.width).toBe('200px');

    // A click without moving saves the current width.
    fireEvent.mouseDown(handle, { clientX: 10 });
    fireEvent.mouseUp(document);
    await act(() => settle());
    expect(p.readStoreFile('config.json')).toMatchObject({ config: { sidebarWidth: 200 } });
  });

  it('before the settings arrive shows the width they gave last time, then follows and remembers them', async () => {
    localStorage.setItem('sidebarWidth', '310');
    freshPlatform({ files: { 'config.json': { config: { sidebarWidth: 250 } } } });
    await i18n.changeLanguage('en');
    // As at start-up: the settings are read only after the first frame.
    holdCallsUntilFirstFrame();
    try {
      render(
        <ConfigProvider>
          <ThemeProvider>
            <Sidebar {...sidebarProps()} />
          </ThemeProvider>
        </ConfigProvider>,
      );
      const sidebar = screen.getByTestId('sidebar');
      expect(sidebar.style.width).toBe('310px');
      await act(() => settle(10));
      expect(sidebar.style.width).toBe('310px');
      act(() => releaseHeldCalls());
      await act(() => settle(10));
      expect(sidebar.style.width).toBe('250px');
      expect(localStorage.getItem('sidebarWidth')).toBe('250');
    } finally {
      releaseHeldCalls();
      localStorage.removeItem('sidebarWidth');
    }
  });

  it('shows the installed count even at 0, the downloads count only above 0, and switches views', async () => {
    freshPlatform();
    const onChangeView = vi.fn();
    await renderWithProviders(<Sidebar {...sidebarProps({ onChangeView, isChatLoading: true })} />);
    const installed = screen.getByRole('button', { name: /Installed/ });
    expect(within(installed).getByTestId('nav-badge')).toHaveTextContent('0');
    const downloads = screen.getByRole('button', { name: /Downloads/ });
    expect(within(downloads).queryByTestId('nav-badge')).toBeNull();
    act(() => void added.push(downloadTaskRegistry.addTask('llama3.2')));
    expect(within(downloads).getByTestId('nav-badge')).toHaveTextContent('1');
    expect(within(screen.getByRole('button', { name: /Chat/ })).getByTestId('nav-indicator')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Agents/ }));
    expect(onChangeView).toHaveBeenCalledWith('agents');
    expect(screen.getByRole('button', { name: /Dashboard/ })).toHaveAttribute('aria-current', 'page');
  });

  it('shows no installed count while the list could not be loaded', async () => {
    freshPlatform();
    await renderWithProviders(<Sidebar {...sidebarProps({ modelsUnknown: true })} />);
    expect(within(screen.getByRole('button', { name: /Installed/ })).queryByTestId('nav-badge')).toBeNull();
  });

  it('shows the update banner only with a version and both handlers', async () => {
    freshPlatform();
    const { rerender } = await renderWithProviders(<Sidebar {...sidebarProps({ updateAvailable: true, updateVersion: '3.0.0' })} />);
    expect(screen.queryByText('v3.0.0 available')).toBeNull();
    rerender(
      <ConfigProvider>
        <ThemeProvider>
          <Sidebar {...sidebarProps({ updateAvailable: true, updateVersion: '3.0.0', onUpdate: vi.fn(), onDismissUpdate: vi.fn() })} />
        </ThemeProvider>
      </ConfigProvider>,
    );
    await act(() => settle());
    expect(screen.getByText('v3.0.0 available')).toBeInTheDocument();
  });
});

describe('ServerSelector', () => {
  const servers = [
    { id: 'a', name: 'Alpha', url: 'http://a', active: true, isConnected: true, latency: 12, lastChecked: 1 },
    { id: 'b', name: 'Beta', url: 'http://b', active: false, isConnected: true, lastChecked: 1 },
  ];

  it('with no servers shows "Local Server" not connected, and "No servers available"', () => {
    const onDropdownOpen = vi.fn();
    render(<ServerSelector servers={[]} selectedServer="x" onSelectServer={vi.fn()} onManageServers={vi.fn()} onDropdownOpen={onDropdownOpen} />);
    const button = screen.getByRole('button', { name: /Local Server/ });
    expect(within(button).getByTestId('server-status')).toHaveAttribute('data-connected', 'false');
    fireEvent.click(button);
    expect(onDropdownOpen).toHaveBeenCalledOnce();
    expect(screen.getByText('No servers available')).toBeInTheDocument();
  });

  it('shows the first server for an unknown selection, latency only when known, and selects on click', () => {
    const onSelectServer = vi.fn();
    const onManageServers = vi.fn();
    render(<ServerSelector servers={servers} selectedServer="zzz" onSelectServer={onSelectServer} onManageServers={onManageServers} />);
    fireEvent.click(screen.getByRole('button', { name: /Alpha/ }));
    const options = screen.getAllByRole('option');
    expect(options[0]).toHaveTextContent('12ms');
    expect(options[1]).not.toHaveTextContent('ms');
    fireEvent.click(options[1]);
    expect(onSelectServer).toHaveBeenCalledWith('b');
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Alpha/ }));
    fireEvent.click(screen.getByText('Manage Servers'));
    expect(onManageServers).toHaveBeenCalledOnce();
  });

  it('shows grey until the first answer, and closes on Escape', () => {
    const unchecked = [{ ...servers[0], isConnected: false, lastChecked: 0 }, { ...servers[1], isConnected: false, lastChecked: 7 }];
    render(<ServerSelector servers={unchecked} selectedServer="a" onSelectServer={vi.fn()} onManageServers={vi.fn()} />);
    const button = screen.getByRole('button', { name: /Alpha/ });
    expect(within(button).getByTestId('server-status')).toHaveAttribute('data-status', 'unknown');
    fireEvent.click(button);
    expect(within(screen.getAllByRole('option')[1]).getByTestId('server-status')).toHaveAttribute('data-status', 'failed');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(button).toHaveFocus();
  });
});

describe('AppMenu', () => {
  afterEach(() => vi.useRealTimers());

  it('stays open when the pointer comes back within 150 ms, opens links, and keeps open when that fails', async () => {
    const p = freshPlatform();
    await i18n.changeLanguage('en');
    render(<AppMenu onSettingsClick={vi.fn()} />);
    vi.useFakeTimers();
    const trigger = screen.getByRole('button', { name: /Kestrix/ });
    fireEvent.mouseEnter(trigger.parentElement!);
    fireEvent.mouseLeave(trigger.parentElement!);
    act(() => vi.advanceTimersByTime(100));
    fireEvent.mouseEnter(trigger.parentElement!);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    vi.useRealTimers();

    p.fail('plugin:opener|open_url', 'refused', 1);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Documentation' })));
    await act(() => settle());
    expect(error).toHaveBeenCalledWith('Failed to open URL:', 'refused');
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Documentation' })));
    await act(() => settle());
    expect(p.openedUrls).toEqual(['https://kestrix.app/docs']);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('AppMenu from a click or the keyboard', () => {
  it('opens on click and stays when the pointer leaves; Enter opens into the menu, Escape closes', async () => {
    freshPlatform();
    await i18n.changeLanguage('en');
    render(<AppMenu onSettingsClick={vi.fn()} />);
    const trigger = screen.getByRole('button', { name: /Kestrix/ });
    fireEvent.click(trigger, { detail: 1 });
    fireEvent.mouseLeave(trigger.parentElement!);
    await act(() => new Promise((r) => setTimeout(r, 200)));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    fireEvent.click(trigger, { detail: 1 });
    expect(screen.queryByRole('menu')).toBeNull();

    // Enter or Space on a button is a click without a pointer (detail 0).
    trigger.focus();
    fireEvent.click(trigger, { detail: 0 });
    const items = screen.getAllByRole('menuitem');
    expect(items[0]).toHaveFocus();
    fireEvent.keyDown(items[0], { key: 'ArrowUp' });
    expect(items.at(-1)).toHaveFocus();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(trigger).toHaveFocus();
  });
});

describe('ThemeToggle', () => {
  it.each([
    [true, 'light', 'Switch to Light Mode'],
    [false, 'dark', 'Switch to Dark Mode'],
  ])('from "system" with a dark OS %s switches to %s', async (osDark, next, title) => {
    const p = freshPlatform();
    setSystemDark(osDark);
    await renderWithProviders(<ThemeToggle />);
    fireEvent.click(screen.getByTitle(title));
    await act(() => settle(10));
    expect(p.readStoreFile('config.json')).toMatchObject({ config: { theme: next } });
  });
});

describe('UpdateBanner', () => {
  it('is busy while updating, and usable again after a failed update', async () => {
    freshPlatform();
    await i18n.changeLanguage('en');
    let fail!: (e: Error) => void;
    const onUpdate = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<UpdateBanner version="3.0.0" onUpdate={onUpdate} onDismiss={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Update Now' }));
    const busy = screen.getByRole('button', { name: 'Updating...' });
    expect(busy).toBeDisabled();
    await act(async () => fail(new Error('no network')));
    expect(screen.getByRole('button', { name: 'Update Now' })).toBeEnabled();
  });
});

describe('TitleBar', () => {
  it('drives the window and follows its maximized state on resize', async () => {
    const p = freshPlatform();
    render(<TitleBar isLinux />);
    await act(() => settle());
    fireEvent.click(screen.getByRole('button', { name: 'Maximize window' }));
    await act(() => settle());
    expect(p.windowState.maximized).toBe(true);
    act(() => p.emit('window-resized:main', { width: 1600, height: 1000 }));
    await act(() => settle());
    expect(screen.getByRole('button', { name: 'Restore window' })).toHaveAttribute('title', 'Restore');
    fireEvent.click(screen.getByRole('button', { name: 'Minimize window' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close window' }));
    await act(() => settle());
    expect(p.calls.map((c) => c.cmd)).toEqual(
      expect.arrayContaining(['plugin:window|toggle_maximize', 'plugin:window|minimize', 'plugin:window|close']),
    );
  });

  it('a double click on the drag strip toggles maximise once, whatever sees it', async () => {
    const p = freshPlatform();
    installPageGuards();
    render(<TitleBar isLinux />);
    await act(() => settle());
    // Everything a real double click delivers to the page, in order.
    const strip = screen.getByTestId('title-drag-strip');
    for (const detail of [1, 2]) {
      fireEvent.mouseDown(strip, { button: 0, detail });
      fireEvent.mouseUp(strip, { button: 0, detail });
      fireEvent.click(strip, { button: 0, detail });
    }
    fireEvent.doubleClick(strip, { button: 0, detail: 2 });
    await act(() => settle());
    expect(p.callsOf('plugin:window|toggle_maximize')).toHaveLength(1);
    expect(p.windowState.maximized).toBe(true);
  });
});
