// The page's list of model downloads, for as long as the page lives: each
// pull is one task with its progress, byte counts, speed and status. The
// downloads page, the downloads panel and the sidebar's counter listen to
// it. Nothing of it is stored.
export type DownloadTaskStatus = 'downloading' | 'processing' | 'completed' | 'error';

export interface DownloadTask {
  id: string;
  modelName: string;
  /** Percent of the current transfer, 0 to 100. */
  progress: number;
  status: DownloadTaskStatus;
  /** Milliseconds since the epoch. */
  createdAt: number;
  /** Set once, the first time the task completes or fails. */
  completedAt?: number;
  /** Bytes of the current transfer. */
  total?: number;
  completed?: number;
  /** Bytes per second. */
  speed?: number;
  /** Message of the last failed attempt; kept after a recovery. */
  error?: string;
  /** The server the model is pulled onto: its name (or address when unnamed) and address. */
  server?: string;
  serverUrl?: string;
  /** True between a failed attempt and the next progress line. */
  retrying?: boolean;
  /** The number of the attempt running or waiting to run. */
  attempt?: number;
  /** When the running attempt started or its server last sent a line (milliseconds since the epoch). */
  lastLineAt?: number;
  /** The user stopped the pull (its status is then "error"). */
  cancelled?: boolean;
}

export type DownloadTaskListener = (tasks: DownloadTask[]) => void;

const isActive = (status: DownloadTaskStatus) => status === 'downloading' || status === 'processing';
const isFinished = (status: DownloadTaskStatus | undefined) => status === 'completed' || status === 'error';

export class DownloadTaskRegistry {
  private static instance: DownloadTaskRegistry | null = null;
  private tasks = new Map<string, DownloadTask>();
  private listeners = new Set<DownloadTaskListener>();

  static getInstance(): DownloadTaskRegistry {
    DownloadTaskRegistry.instance ??= new DownloadTaskRegistry();
    return DownloadTaskRegistry.instance;
  }

  /** A new task for a pull of `modelName`; returns its id. */
  addTask(modelName: string, where: Pick<DownloadTask, 'server' | 'serverUrl'> = {}): string {
    const id = crypto.randomUUID();
    this.tasks.set(id, { id, modelName, progress: 0, status: 'downloading', createdAt: Date.now(), ...where });
    this.notifyListeners();
    return id;
  }

  /** Merges `partial` into the task; fields it does not name keep their values. Unknown ids change nothing. */
  updateTask(id: string, partial: Partial<Omit<DownloadTask, 'id'>>): void {
    const old = this.tasks.get(id);
    if (!old) return;
    const next: DownloadTask = { ...old, ...partial, id };
    if (isFinished(partial.status) && old.completedAt === undefined) next.completedAt = Date.now();
    this.tasks.set(id, next);
    this.notifyListeners();
  }

  getTask(id: string): DownloadTask | undefined {
    return this.tasks.get(id);
  }

  /** Tasks still downloading or processing. */
  getActiveCount(): number {
    let n = 0;
    for (const t of this.tasks.values()) if (isActive(t.status)) n++;
    return n;
  }

  removeTask(id: string): void {
    this.tasks.delete(id);
    this.notifyListeners();
  }

  /** All tasks, in the order they were added. */
  getTasks(): DownloadTask[] {
    return [...this.tasks.values()];
  }

  addListener(listener: DownloadTaskListener): void {
    this.listeners.add(listener);
  }

  removeListener(listener: DownloadTaskListener): void {
    this.listeners.delete(listener);
  }

  notifyListeners(): void {
    const tasks = this.getTasks();
    for (const listener of [...this.listeners]) listener(tasks);
  }

  /** Drops every completed and failed task; active ones stay. */
  clearHistory(): void {
    for (const [id, task] of this.tasks) if (isFinished(task.status)) this.tasks.delete(id);
    this.notifyListeners();
  }
}

export const downloadTaskRegistry = DownloadTaskRegistry.getInstance();
