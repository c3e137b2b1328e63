// The application's self-update, page side: ask the shell's updater for a
// newer signed release, remember the one found, download and install it with
// its progress logged, set the "just updated" flag and relaunch; at the next
// start, report (once) that an update was installed. The updater itself
// checks the package's signature and replaces the program.
import packageConfig from '../../package/config.json';
import { setInstallError, setInstalling, setUpdateOffer } from '../foundation/updateStatus';
import { process as shellProcess, Store, updater } from '../platform';
import type { DownloadEvent, Update, UpdaterInfo } from '../platform/updater';

const packagePlugins = packageConfig.plugins;

export interface UpdateCallbacks {
  /** `update` tells whether the program installs it itself or the user downloads it. */
  onUpdateAvailable?: (version: string, notes?: string, update?: Update) => void;
  onNoUpdateAvailable?: () => void;
  onError?: (message: string) => void;
}

declare global {
  // The update found by the latest successful check, installed by "Update Now".
  var __pendingUpdate: Update | undefined;
}

/** The origin of the update server (sent as "Origin" with every check). */
export const UPDATE_SERVER_ORIGIN = (() => {
  try {
    return new URL(packagePlugins.updater.endpoints[0]).origin;
  } catch {
    return 'https://updates.kestrix.app';
  }
})();

/**
 * Whether this build carries the key that update packages must be signed
 * with (a development build has none: it can look for updates but never
 * install one) and whether it may replace itself. The program's own updater
 * answers: the key it was built with is the one that counts.
 */
export function updaterInfo(): Promise<UpdaterInfo> {
  return updater.info();
}

const STORE_FILE = 'config.json';
const JUST_UPDATED_KEY = 'just_updated';

let callbacks: UpdateCallbacks = {};

export function setUpdateCallbacks(next: UpdateCallbacks): void {
  callbacks = next;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * One check with the updater; the update found (also stored as pending) or
 * null. Raises the updater's error. Only the shell's own checks `notify`
 * the registered callbacks.
 */
async function findUpdate(notify: boolean): Promise<Update | null> {
  const update = await updater.check({ headers: { Origin: UPDATE_SERVER_ORIGIN } });
  if (!update) return null;
  console.log(`New version found: ${update.version}`);
  setUpdateOffer({ version: update.version, selfInstall: update.selfInstall, downloadUrl: update.downloadUrl });
  if (notify) callbacks.onUpdateAvailable?.(update.version, update.body ?? undefined, update);
  globalThis.__pendingUpdate = update;
  return update;
}

/**
 * Looks for a newer release. Never fails: a silent check reports only a
 * found update; a non-silent one also reports "none" and errors.
 */
export async function checkForUpdates(silent = false): Promise<void> {
  console.log('Checking for updates');
  try {
    const update = await findUpdate(true);
    if (!update && !silent) callbacks.onNoUpdateAvailable?.();
  } catch (e) {
    console.error('Failed to check for updates', e);
    if (!silent) callbacks.onError?.(`An error occurred while checking for updates: ${errorText(e)}`);
  }
}

/**
 * The about page's check by hand: the update found or null; raises the
 * updater's error. It calls none of the callbacks, so the sidebar's banner
 * is raised only by the shell's own checks; the update found is the pending
 * one that the banner's "Update Now" installs.
 */
export async function checkForUpdatesManually(): Promise<Update | null> {
  return findUpdate(false);
}

/** Whole percent of a download; 0 while the size is unknown. */
export function downloadPercent(downloaded: number, total: number): number {
  return total ? Math.round((downloaded / total) * 100) : 0;
}

/**
 * Downloads and installs the pending update, sets the flag and relaunches.
 * A failure is also kept as the reason the banner and the about page show.
 */
export async function installPendingUpdate(): Promise<void> {
  setInstallError(null);
  setInstalling(true);
  cancelled = false;
  try {
    await downloadInstallAndRelaunch();
  } catch (e) {
    // A download the user cancelled is no failure to show.
    setInstallError(cancelled ? null : errorText(e));
    setInstalling(false);
    throw e;
  }
}

let cancelled = false;

/** Ends the running install's download at once; the install then fails as cancelled. */
export async function cancelPendingUpdate(): Promise<void> {
  const update = globalThis.__pendingUpdate;
  if (!update) return;
  cancelled = true;
  try {
    await update.cancel();
  } catch (e) {
    console.error('Failed to cancel the update:', e);
  }
}

async function downloadInstallAndRelaunch(): Promise<void> {
  const update = globalThis.__pendingUpdate;
  if (!update) throw new Error('No pending update found');
  console.log('Starting to download update...');
  let downloaded = 0;
  let total = 0;
  await update.downloadAndInstall((event: DownloadEvent) => {
    switch (event.event) {
      case 'Started':
        total = event.data.contentLength ?? 0;
        console.log(`Download started, total size: ${total} bytes`);
        break;
      case 'Progress':
        downloaded += event.data.chunkLength;
        console.log(`Download progress: ${downloadPercent(downloaded, total)}%`);
        break;
      case 'Finished':
        console.log('Download finished, preparing to install');
        break;
    }
  });
  console.log('Update installed, restarting application');
  try {
    const store = await Store.load(STORE_FILE);
    await store.set(JUST_UPDATED_KEY, true);
    await store.save();
  } catch (e) {
    console.error('Failed to save update flag:', e);
  }
  await relaunchApp();
}

export async function relaunchApp(): Promise<void> {
  await shellProcess.relaunch();
}

/** Reads and clears the flag set before a relaunch after an update. */
export async function wasJustUpdated(): Promise<boolean> {
  try {
    const store = await Store.load(STORE_FILE);
    const flag = await store.get<unknown>(JUST_UPDATED_KEY);
    if (!flag) return false;
    await store.delete(JUST_UPDATED_KEY);
    await store.save();
    return true;
  } catch (e) {
    console.error('Failed to check update flag:', e);
    return false;
  }
}
