// The update flow over the platform double: checks, callbacks, install with
// progress, the just-updated flag and the relaunch.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPlatform, logged, settle } from '../test/harness';
import { getUpdateStatus, resetUpdateStatusForTests } from '../foundation/updateStatus';
import type { PlatformDouble } from '../test/platform-double';
import {
  UPDATE_SERVER_ORIGIN,
  checkForUpdates,
  cancelPendingUpdate,
  checkForUpdatesManually,
  downloadPercent,
  installPendingUpdate,
  setUpdateCallbacks,
  wasJustUpdated,
} from './updates';

const META = { rid: 7, currentVersion: '2.9.1', version: '2.10.0', date: null, body: 'Fixes', rawJson: {} };

let p: PlatformDouble;
let logs: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
const callbacks = { onUpdateAvailable: vi.fn(), onNoUpdateAvailable: vi.fn(), onError: vi.fn() };

beforeEach(() => {
  p = freshPlatform();
  globalThis.__pendingUpdate = undefined;
  logs = vi.spyOn(console, 'log').mockImplementation(() => {});
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  for (const f of Object.values(callbacks)) f.mockReset();
  setUpdateCallbacks(callbacks);
  resetUpdateStatusForTests();
});

describe('checks', () => {
  it('sends the update server as Origin, reports a found update and keeps it pending', async () => {
    p.handle('plugin:updater|check', () => META);
    await checkForUpdates(true);
    expect(p.callsOf('plugin:updater|check')[0].headers).toEqual({ Origin: UPDATE_SERVER_ORIGIN });
    expect(callbacks.onUpdateAvailable).toHaveBeenCalledWith('2.10.0', 'Fixes', globalThis.__pendingUpdate);
    expect(globalThis.__pendingUpdate?.version).toBe('2.10.0');
    expect(logged(logs)).toContain('New version found: 2.10.0');
  });

  it.each([
    ['silent', true, 0],
    ['not silent', false, 1],
  ])('no update, %s: "none" reported %i time(s)', async (_l, silent, times) => {
    p.handle('plugin:updater|check', () => null);
    await checkForUpdates(silent);
    expect(callbacks.onNoUpdateAvailable).toHaveBeenCalledTimes(times);
    expect(callbacks.onUpdateAvailable).not.toHaveBeenCalled();
  });

  it('a failed check never fails outward; only a non-silent one reports the error', async () => {
    p.fail('plugin:updater|check', 'the release manifest is not valid: "version" must be a text');
    await checkForUpdates(true);
    expect(callbacks.onError).not.toHaveBeenCalled();
    expect(logged(errors)).toContain('Failed to check for updates');
    await checkForUpdates(false);
    expect(callbacks.onError).toHaveBeenCalledWith(
      'An error occurred while checking for updates: the release manifest is not valid: "version" must be a text',
    );
    expect(globalThis.__pendingUpdate).toBeUndefined();
  });

  it('a check by hand calls none of the callbacks (no banner) and keeps the update pending for "Update Now"', async () => {
    p.handle('plugin:updater|check', () => META);
    const update = await checkForUpdatesManually();
    expect(update?.version).toBe('2.10.0');
    p.handle('plugin:updater|check', () => null);
    expect(await checkForUpdatesManually()).toBeNull();
    for (const f of Object.values(callbacks)) expect(f).not.toHaveBeenCalled();
    expect(globalThis.__pendingUpdate).toBe(update);
    expect(getUpdateStatus().offer?.version).toBe('2.10.0');
  });
});

describe('install', () => {
  it('fails with "No pending update found" before any check found one', async () => {
    await expect(installPendingUpdate()).rejects.toThrow('No pending update found');
  });

  it.each([
    [0, 0, 0],
    [250, 1000, 25],
    [500, 1000, 50],
    [1000, 1000, 100],
    [5, 1000, 1],
    [100, 0, 0],
  ])('%i of %i bytes is %i%%', (done, total, percent) => {
    expect(downloadPercent(done, total)).toBe(percent);
  });

  it('logs the progress, sets "just_updated" beside the settings and relaunches', async () => {
    p.handle('plugin:updater|check', () => META);
    p.handle('plugin:updater|download_and_install', ({ rid }) => {
      const channel = `updater://download/${rid}`;
      p.emit(channel, { event: 'Started', data: { contentLength: 1000 } });
      for (const n of [250, 250, 500]) p.emit(channel, { event: 'Progress', data: { chunkLength: n } });
      p.emit(channel, { event: 'Finished' });
      return null;
    });
    p.handle('plugin:process|restart', () => null);
    p.writeStoreFile('config.json', { config: { language: 'en' } });
    await checkForUpdates(true);
    await installPendingUpdate();
    await settle();
    const text = logged(logs);
    for (const line of ['Download started, total size: 1000 bytes', 'Download progress: 25%', 'Download progress: 50%', 'Download progress: 100%', 'Download finished, preparing to install', 'Update installed, restarting application']) {
      expect(text).toContain(line);
    }
    expect(p.readStoreFile('config.json')).toMatchObject({ just_updated: true, config: { language: 'en' } });
    expect(p.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('progress events that arrive after the reply are still all received before the relaunch', async () => {
    p.handle('plugin:updater|check', () => META);
    p.handle('plugin:updater|download_and_install', ({ rid }) => {
      // The events travel in a later batch than the reply.
      const channel = `updater://download/${rid}`;
      setTimeout(() => {
        p.emit(channel, { event: 'Started', data: { contentLength: 1000 } });
        for (const n of [250, 250, 500]) p.emit(channel, { event: 'Progress', data: { chunkLength: n } });
      }, 20);
      setTimeout(() => p.emit(channel, { event: 'Finished' }), 60);
      return null;
    });
    p.handle('plugin:process|restart', () => null);
    await checkForUpdates(true);
    await installPendingUpdate();
    const text = logged(logs);
    expect(text).toContain('Download progress: 100%');
    expect(text.indexOf('Download finished, preparing to install')).toBeLessThan(text.indexOf('Update installed, restarting application'));
    expect(p.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('a refused package (another key) reaches the caller; no flag, no relaunch, the update stays pending', async () => {
    p.handle('plugin:updater|check', () => META);
    p.fail('plugin:updater|download_and_install', 'the update was signed with another key than the one this program trusts', 1);
    await checkForUpdates(true);
    await expect(installPendingUpdate()).rejects.toThrow('signed with another key');
    // The reason is kept for the banner and the about page, until the next attempt.
    expect(getUpdateStatus().installError).toBe('the update was signed with another key than the one this program trusts');
    p.handle('plugin:updater|download_and_install', () => new Promise(() => {}));
    void installPendingUpdate();
    expect(getUpdateStatus().installError).toBeNull();
    expect(p.readStoreFile('config.json')?.just_updated).toBeUndefined();
    expect(p.callsOf('plugin:process|restart')).toHaveLength(0);
    expect(globalThis.__pendingUpdate?.version).toBe('2.10.0');
  });
});

describe('cancel', () => {
  it('Cancel ends a running download: no error shown, nothing installing, Update Now works again', async () => {
    p.handle('plugin:updater|check', () => META);
    let endDownload: (e: Error) => void = () => {};
    p.handle('plugin:updater|download_and_install', () => new Promise((_, reject) => (endDownload = reject)));
    p.handle('plugin:updater|cancel', ({ rid }) => {
      endDownload(new Error('the update download was cancelled'));
      return rid === 7;
    });
    await checkForUpdates(true);
    const running = installPendingUpdate();
    await settle();
    expect(getUpdateStatus().installing).toBe(true);
    await cancelPendingUpdate();
    await expect(running).rejects.toThrow('cancelled');
    expect(getUpdateStatus()).toMatchObject({ installing: false, installError: null });
    expect(p.callsOf('plugin:updater|cancel')).toEqual([{ rid: 7 }]);
    // A download too slow to finish is a failure with its reason.
    p.fail('plugin:updater|download_and_install', 'update request failed: the download was slower than 10 KB/s for 60 seconds', 1);
    await expect(installPendingUpdate()).rejects.toThrow('slower than 10 KB/s');
    expect(getUpdateStatus()).toMatchObject({ installing: false, installError: expect.stringContaining('slower than 10 KB/s') });
  });
});

describe('the just-updated flag', () => {
  it('true: removed, saved, reported once', async () => {
    p.writeStoreFile('config.json', { config: {}, just_updated: true });
    expect(await wasJustUpdated()).toBe(true);
    await settle();
    expect(p.readStoreFile('config.json')).not.toHaveProperty('just_updated');
    expect(await wasJustUpdated()).toBe(false);
  });

  it('false stays in the file and reports nothing', async () => {
    p.writeStoreFile('config.json', { config: {}, just_updated: false });
    expect(await wasJustUpdated()).toBe(false);
    await settle();
    expect(p.readStoreFile('config.json')).toHaveProperty('just_updated', false);
  });
});
