// The registry of model downloads, as far as the sidebar needs it so far:
// the number of active downloads and change notifications. Pulls themselves
// come with the Ollama access work, which fills in this registry.
export type DownloadTaskStatus = 'downloading' | 'processing' | 'completed' | 'error';

export interface DownloadTaskLike {
  id: string;
  status: DownloadTaskStatus;
}

type Listener = () => void;

export class DownloadTaskRegistry {
  private tasks = new Map<string, DownloadTaskLike>();
  private listeners = new Set<Listener>();

  /** Tasks still downloading or processing. */
  getActiveCount(): number {
    let n = 0;
    for (const t of this.tasks.values()) if (t.status === 'downloading' || t.status === 'processing') n++;
    return n;
  }

  addListener(listener: Listener): void {
    this.listeners.add(listener);
  }

  removeListener(listener: Listener): void {
    this.listeners.delete(listener);
  }

  /** Adds or replaces a task and notifies the listeners. */
  upsert(task: DownloadTaskLike): void {
    this.tasks.set(task.id, task);
    this.notify();
  }

  remove(id: string): void {
    if (this.tasks.delete(id)) this.notify();
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}

export const downloadTaskRegistry = new DownloadTaskRegistry();
