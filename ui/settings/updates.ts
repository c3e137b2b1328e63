// The application update flow, as far as the shell needs it so far: the
// just-updated flag and the callbacks of the periodic check. The check, the
// download and the install come with the settings and updates work, which
// fills in these functions; until then a check finds nothing.
import { Store } from '../platform';

export interface UpdateCallbacks {
  onUpdateAvailable?: (version: string) => void;
  onNoUpdateAvailable?: () => void;
  onError?: (message: string) => void;
}

let callbacks: UpdateCallbacks = {};

export function setUpdateCallbacks(next: UpdateCallbacks): void {
  callbacks = next;
}

/** Reads and clears the flag set before a relaunch after an update. */
export async function wasJustUpdated(): Promise<boolean> {
  try {
    const store = await Store.load('config.json');
    const flag = await store.get<boolean>('just_updated');
    if (flag === undefined) return false;
    await store.delete('just_updated');
    await store.save();
    return flag === true;
  } catch (e) {
    console.error('Failed to read the just-updated flag:', e);
    return false;
  }
}

/** Looks for a newer version; `silent` reports only a found update. */
export async function checkForUpdates(silent = false): Promise<void> {
  if (!silent) callbacks.onNoUpdateAvailable?.();
}

/** Installs the update found by the latest check and restarts. */
export async function installPendingUpdate(): Promise<void> {
  throw new Error('No update is pending');
}
