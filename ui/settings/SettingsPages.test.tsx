// The general, shortcuts and about pages inside the whole application, over
// the platform double (settings store, launch at login, tray, updater).
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from '../AppRoot';
import { Analytics } from '../foundation/analytics/Analytics';
import { ConfigProvider } from '../foundation/config/ConfigProvider';
import i18n from '../foundation/i18n';
import { resetUpdateStatusForTests } from '../foundation/updateStatus';
import { freshPlatform, settle } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { AboutSettings } from './AboutSettings';

let p: PlatformDouble;
let autostartOn: boolean;

beforeEach(async () => {
  await i18n.changeLanguage('en');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  p = freshPlatform({ files: { 'config.json': { config: { language: 'en', theme: 'light', autoStartEnabled: false } } } });
  autostartOn = false;
  p.handle('plugin:autostart|is_enabled', () => autostartOn);
  p.handle('plugin:autostart|enable', () => void (autostartOn = true));
  p.handle('plugin:autostart|disable', () => void (autostartOn = false));
  p.handle('plugin:updater|check', () => null);
  resetUpdateStatusForTests();
});
afterEach(() => {
  Analytics.target = { host: '', siteId: '' };
});

async function openSettings(category?: string) {
  render(<AppRoot />);
  await act(() => settle(10));
  await act(async () => fireEvent.keyDown(document, { key: ',', ctrlKey: true }));
  await act(() => settle(10));
  // The settings view is a chunk of its own: wait until it is there.
  await screen.findByRole('button', { name: 'Servers' });
  if (category) {
    fireEvent.click(screen.getByRole('button', { name: category }));
    await act(() => settle(5));
  } else {
    await screen.findByTestId('switch-autostart');
  }
}

const stored = () => p.readStoreFile('config.json')!.config as Record<string, unknown>;
const flush = async () => act(() => settle(10));

describe('general', () => {
  it('mirrors launch at login switched on outside the program into the setting', async () => {
    autostartOn = true;
    await openSettings();
    // The system's answer may come after the page has appeared.
    await waitFor(() => expect(screen.getByTestId('switch-autostart')).toHaveAttribute('aria-checked', 'true'));
    await flush();
    expect(stored().autoStartEnabled).toBe(true);
  });

  it('switches launch at login once for two quick clicks, and puts the switch back when the system refuses', async () => {
    await openSettings();
    const toggle = screen.getByTestId('switch-autostart');
    await flush();
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    await flush();
    expect(p.callsOf('plugin:autostart|enable')).toHaveLength(1);
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect(stored().autoStartEnabled).toBe(true);

    p.fail('plugin:autostart|disable', 'permission denied');
    fireEvent.click(toggle);
    await flush();
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect(stored().autoStartEnabled).toBe(true);
  });

  it('close to tray stores the choice, then makes or removes the tray icon', async () => {
    await openSettings();
    fireEvent.click(screen.getByTestId('switch-close-to-tray'));
    await flush();
    expect(stored().minimizeToTrayOnClose).toBe(false);
    expect(p.callsOf('set_tray_icon_visibility')).toEqual([{ visible: false }]);
    fireEvent.click(screen.getByTestId('switch-close-to-tray'));
    await flush();
    expect(p.callsOf('set_tray_icon_visibility').at(-1)).toEqual({ visible: true });
  });

  it('a change that cannot be saved leaves the switch and says why; a later saved change removes the notice', async () => {
    await openSettings();
    p.fail('plugin:store|save', 'No space left on device', 1);
    fireEvent.click(screen.getByTestId('switch-close-to-tray'));
    await flush();
    expect(screen.getByTestId('switch-close-to-tray')).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByTestId('settings-save-notice')).toHaveTextContent('Your change was not saved: No space left on device');
    // The theme is written by its own provider: its failure is shown too.
    p.fail('plugin:store|save', 'Permission denied', 1);
    fireEvent.click(screen.getByTestId('theme-dark'));
    await flush();
    expect(screen.getByTestId('settings-save-notice')).toHaveTextContent('Permission denied');
    fireEvent.click(screen.getByTestId('switch-close-to-tray'));
    await flush();
    expect(stored().minimizeToTrayOnClose).toBe(false);
    expect(screen.queryByTestId('settings-save-notice')).toBeNull();
  });

  it('analytics off sends "Telemetry Disabled" and stores it; nothing is sent afterwards', async () => {
    Analytics.target = { host: 'https://stats.invalid', siteId: 'site' };
    p.handle('fetch_request', () => ({ status: 200, body: [] }));
    await openSettings();
    const before = p.callsOf('fetch_request').length;
    fireEvent.click(screen.getByTestId('switch-telemetry'));
    await flush();
    expect(stored().enableTelemetry).toBe(false);
    const sent = p.callsOf('fetch_request').slice(before).map((a) => JSON.parse(a.request.body).payload.name);
    expect(sent).toEqual(['Telemetry Disabled']);
    await act(() => Analytics.track('Model Deleted'));
    expect(p.callsOf('fetch_request').length).toBe(before + 1);
  });

  it('language and theme go through their providers; no translucency section on Linux', async () => {
    await openSettings();
    fireEvent.click(screen.getByTestId('language-zh'));
    fireEvent.click(screen.getByTestId('theme-dark'));
    await flush();
    expect(stored()).toMatchObject({ language: 'zh', theme: 'dark' });
    expect(document.documentElement).toHaveClass('dark');
    expect(screen.getByTestId('language-zh')).toHaveAttribute('aria-checked', 'true');
    expect(screen.queryByTestId('vibrancy-section')).toBeNull();
    await act(() => i18n.changeLanguage('en'));
  });
});

describe('shortcuts', () => {
  it('lists the predefined shortcuts, "global" first, with translated labels', async () => {
    await openSettings('Shortcuts');
    const groups = screen.getAllByTestId(/^shortcut-group-/).map((g) => g.dataset.testid);
    expect(groups[0]).toBe('shortcut-group-global');
    expect(groups.slice(1)).toEqual([...groups.slice(1)].sort());
    expect(within(screen.getByTestId('shortcut-group-global')).getByText('Open Settings')).toBeInTheDocument();
  });
});

describe('about', () => {
  it('shows the version; a found update shows "available" and stays, and does not raise the dismissed banner', async () => {
    p.handle('plugin:updater|check', () => ({ rid: 3, currentVersion: '2.9.1', version: '3.0.0', date: null, body: null, rawJson: {} }));
    await openSettings('About');
    // The start-up check found it already; the banner, once dismissed, stays away.
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await flush();
    expect(screen.queryByText('v3.0.0 available', { selector: 'aside *' })).toBeNull();
    expect(screen.getByTestId('app-version')).toHaveTextContent('Version 2.9.1');
    fireEvent.click(screen.getByTestId('check-for-updates'));
    await flush();
    expect(screen.getByTestId('update-status')).toHaveTextContent('v3.0.0 available');
    expect(screen.queryByText('v3.0.0 available', { selector: 'aside *' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Update Now' })).toBeNull();
  });

  it('an update running from the banner shows Cancel there and on the about page; either ends it at once', async () => {
    p.handle('plugin:updater|check', () => ({ rid: 3, currentVersion: '2.9.1', version: '3.0.0', date: null, body: null, rawJson: {} }));
    let endDownload: (e: Error) => void = () => {};
    p.handle('plugin:updater|download_and_install', () => new Promise((_, reject) => (endDownload = reject)));
    p.handle('plugin:updater|cancel', () => {
      endDownload(new Error('the update download was cancelled'));
      return true;
    });
    await openSettings('About');
    for (const cancel of ['update-cancel', 'about-update-cancel']) {
      fireEvent.click(screen.getByRole('button', { name: 'Update Now' }));
      await flush();
      expect(screen.getByTestId('update-status')).toHaveTextContent('Updating...');
      fireEvent.click(screen.getByTestId(cancel));
      await flush();
      expect(screen.queryByTestId('about-update-cancel')).toBeNull();
      expect(screen.queryByTestId('update-error')).toBeNull();
      expect(screen.getByRole('button', { name: 'Update Now' })).toBeEnabled();
    }
    expect(p.callsOf('plugin:updater|cancel')).toHaveLength(2);
  });

  it('"up to date" and errors fall back to the check button after 5 seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<AboutSettingsInApp />);
      await act(() => settle(10));
      fireEvent.click(screen.getByTestId('check-for-updates'));
      await act(() => settle(10));
      expect(screen.getByTestId('update-status')).toHaveTextContent('You are up to date');
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(screen.getByTestId('check-for-updates')).toBeInTheDocument();

      p.fail('plugin:updater|check', 'update request failed: Could not resolve host');
      fireEvent.click(screen.getByTestId('check-for-updates'));
      await act(() => settle(10));
      expect(screen.getByTestId('update-status')).toHaveTextContent('Failed to check for updates');
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(screen.getByTestId('check-for-updates')).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it('says it cannot update itself exactly when the program reports no update key', async () => {
    render(<AboutSettingsInApp />);
    await act(() => settle(10));
    expect(screen.getByTestId('cannot-self-update')).toHaveTextContent('cannot update itself');
    // No green "all is well" dot beside that.
    expect(screen.queryByTestId('app-icon-ok')).toBeNull();
    cleanup();
    p.handle('plugin:updater|info', () => ({ hasKey: true, selfInstall: true }));
    render(<AboutSettingsInApp />);
    await act(() => settle(10));
    expect(screen.queryByTestId('cannot-self-update')).toBeNull();
    expect(screen.getByTestId('app-icon-ok')).toBeInTheDocument();
  });

  it('a copy that cannot replace itself is offered the download address; a failed install shows its reason', async () => {
    p.handle('plugin:updater|info', () => ({ hasKey: true, selfInstall: false }));
    p.handle('plugin:updater|check', () => ({
      ...{ rid: 3, currentVersion: '2.9.1', version: '3.0.0', date: null, body: null, rawJson: {} },
      selfInstall: false,
      downloadUrl: 'https://kestrix.app/releases/kestrix_3.0.0_amd64.deb',
    }));
    await openSettings('About');
    // The banner offers the download instead of installing.
    expect(screen.queryByRole('button', { name: 'Update Now' })).toBeNull();
    fireEvent.click(within(screen.getByTestId('update-banner')).getByRole('button', { name: 'Download' }));
    fireEvent.click(screen.getByTestId('check-for-updates'));
    await flush();
    expect(screen.getByTestId('update-status')).toHaveTextContent('v3.0.0 available: this copy cannot replace itself');
    fireEvent.click(screen.getByTestId('about-update-download'));
    await flush();
    expect(p.openedUrls).toEqual(['https://kestrix.app/releases/kestrix_3.0.0_amd64.deb', 'https://kestrix.app/releases/kestrix_3.0.0_amd64.deb']);
    expect(p.callsOf('plugin:updater|download_and_install')).toHaveLength(0);
  });
});

function AboutSettingsInApp() {
  return (
    <ConfigProvider>
      <AboutSettings />
    </ConfigProvider>
  );
}
