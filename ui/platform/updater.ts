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
  rawJson: Record<string, unknown>;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
    this.rawJson = meta.rawJson;
  }

  private async withProgress(cmd: string, onEvent?: (e: DownloadEvent) => void, options: CheckOptions = {}) {
    const stop = onEvent
      ? await listen<DownloadEvent>(`updater://download/${this.rid}`, (e) => onEvent(e.payload))
      : undefined;
    try {
      await invoke(cmd, { rid: this.rid, ...options });
    } finally {
      stop?.();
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
}

/** The newer release, or null when this version is the latest. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', { ...options });
  return meta ? new Update(meta) : null;
}
