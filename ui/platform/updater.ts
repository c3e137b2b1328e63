// Self-update: check the release manifest, then download, verify and install.
import { invoke, listen } from './core';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface CheckOptions {
  headers?: Record<string, string>;
  timeout?: number;
}

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  /** False where the program may not replace itself (package manager, read-only). */
  selfInstall?: boolean;
  /** The release's package for people to download and install, when the manifest names one. */
  downloadUrl?: string | null;
  rawJson: Record<string, unknown>;
}

/** What this build's updater can do, before any check. */
export interface UpdaterInfo {
  /** Whether the build carries the key release signatures are checked against. */
  hasKey: boolean;
  /** Whether the program may replace its own executable. */
  selfInstall: boolean;
}

/**
 * How long progress events may still arrive after the command's reply: they
 * travel in batches of their own, so the last ones can come after it.
 */
const LAST_EVENTS_GRACE_MS = 5000;

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly selfInstall: boolean;
  readonly downloadUrl: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
    this.rawJson = meta.rawJson;
    this.selfInstall = meta.selfInstall ?? true;
    this.downloadUrl = meta.downloadUrl ?? null;
  }

  // Listens until the "Finished" event has come (or the command failed):
  // a reply that overtakes the last progress events does not lose them.
  private async withProgress(cmd: string, onEvent?: (e: DownloadEvent) => void, options: CheckOptions = {}) {
    if (!onEvent) {
      await invoke(cmd, { rid: this.rid, ...options });
      return;
    }
    let finished: () => void = () => {};
    const sawFinished = new Promise<void>((resolve) => (finished = resolve));
    const stop = await listen<DownloadEvent>(`updater://download/${this.rid}`, (e) => {
      onEvent(e.payload);
      if (e.payload.event === 'Finished') finished();
    });
    let grace: ReturnType<typeof setTimeout> | undefined;
    try {
      await invoke(cmd, { rid: this.rid, ...options });
      await Promise.race([sawFinished, new Promise<void>((resolve) => (grace = setTimeout(resolve, LAST_EVENTS_GRACE_MS)))]);
    } finally {
      clearTimeout(grace);
      stop();
    }
  }

  download(onEvent?: (e: DownloadEvent) => void, options?: CheckOptions): Promise<void> {
    return this.withProgress('plugin:updater|download', onEvent, options);
  }
  /** Verifies the downloaded package's signature and replaces the program. */
  install(): Promise<void> {
    return invoke('plugin:updater|install', { rid: this.rid });
  }
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void, options?: CheckOptions): Promise<void> {
    return this.withProgress('plugin:updater|download_and_install', onEvent, options);
  }
  /** Ends a running download of this update at once: its call fails as cancelled. */
  cancel(): Promise<boolean> {
    return invoke<boolean>('plugin:updater|cancel', { rid: this.rid });
  }
}

export function info(): Promise<UpdaterInfo> {
  return invoke<UpdaterInfo>('plugin:updater|info');
}

/** The newer release, or null when this version is the latest. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', { ...options });
  return meta ? new Update(meta) : null;
}
