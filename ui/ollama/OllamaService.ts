// The page's one entry to the active Ollama server. It holds a client for
// the server the application shell selected and offers the model operations
// on top of it: lists with capabilities, delete, copy, create, push, the
// loaded models and unloading, pulls with retries into the download task
// registry, and the streamed chat with thinking sections, token statistics
// and retries.
import { classifyConnectionError, errorText } from '../platform';
import { capabilityCache, toCapabilityMap } from './capabilityCache';
import { DownloadTaskRegistry } from './downloadTasks';
import { DEFAULT_OLLAMA_HOST, OllamaClient, OllamaServerError } from './OllamaClient';
import { exactTokenStats, LiveTokenStats } from './tokenStats';
import { TagWatch } from './tagWatch';
import type { ChatMessage, ModelParams } from '../db';
import type {
  ChatStreamChunk,
  ChatUpdate,
  LocalModel,
  ModelCapability,
  ProgressChunk,
  RunningModel,
} from './types';

export interface CreateModelSettings {
  system?: string;
  template?: string;
  parameters?: Record<string, unknown>;
}

export interface PushProgress {
  status?: string;
  completed?: number;
  total?: number;
}

const MAX_PULL_FAILURES = 4;
const CHAT_ATTEMPTS = 3;
const MIB = 1024 * 1024;
const THINK_OPEN = '<think>';
const THINK_CLOSE = '</think>';

const mib = (bytes: number) => (bytes / MIB).toFixed(2);

/** What the page knows of the server the calls go to. */
export interface ServiceHost {
  url: string;
  username?: string;
  password?: string;
  /** The server's display name, shown on what runs there (a download's card). */
  name?: string;
}

/** One text per address and credentials: answers are matched to the server they came from by it. */
export function hostKeyOf(host: ServiceHost): string {
  return JSON.stringify([host.url, host.username ?? '', host.password ?? '']);
}

type HostListener = (key: string) => void;

interface RunningPull {
  taskId: string;
  done: Promise<void>;
  stop: AbortController;
}

export class OllamaService {
  static readonly DEFAULT_HOST = DEFAULT_OLLAMA_HOST;
  private static instance: OllamaService | null = null;
  private client = new OllamaClient({ host: OllamaService.DEFAULT_HOST });
  private host: ServiceHost = { url: OllamaService.DEFAULT_HOST };
  private hostListeners = new Set<HostListener>();
  /** Running pulls by server and model name. */
  private pulls = new Map<string, RunningPull>();
  private pullOrigins = new Map<string, { client: OllamaClient; host: ServiceHost }>();

  static getInstance(): OllamaService {
    OllamaService.instance ??= new OllamaService();
    return OllamaService.instance;
  }

  sleep(ms: number): Promise<void> {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  /**
   * Points the service at a server: later calls use a new client for it;
   * calls in flight finish on the old one. When the address or credentials
   * changed, the host listeners hear of it.
   */
  updateHost(host: string, username?: string, password?: string, onDone: () => void = () => {}, name?: string): void {
    const before = this.getHostKey();
    this.client = new OllamaClient({ host, username, password });
    this.host = { url: host, username, password, name };
    onDone();
    const key = this.getHostKey();
    if (key !== before) for (const listener of [...this.hostListeners]) listener(key);
  }

  getClient(): OllamaClient {
    return this.client;
  }

  /** The server the next call goes to. */
  getHost(): ServiceHost {
    return this.host;
  }

  /** The key of the server the next call goes to (see hostKeyOf). */
  getHostKey(): string {
    return hostKeyOf(this.host);
  }

  /** Calls `listener` with the new key whenever the service is pointed at another server; returns the unsubscribe. */
  onHostChange(listener: HostListener): () => void {
    this.hostListeners.add(listener);
    return () => this.hostListeners.delete(listener);
  }

  // ---- models ---------------------------------------------------------------

  /** The installed models, with capabilities from the cache or asked from the server once per digest. */
  async getLocalModels(): Promise<LocalModel[]> {
    try {
      const reply = await this.client.list<{ models?: LocalModel[] }>();
      if (!Array.isArray(reply?.models)) throw new Error('The server answered without a model list');
      const entries = reply.models;
      let known = new Map<string, ModelCapability[] | null>();
      if (entries.length > 0) {
        try {
          known = toCapabilityMap(
            await capabilityCache().getBatchCachedModelCapabilities(entries.map((m) => ({ name: m.name, digest: m.digest }))),
          );
        } catch (e) {
          console.warn('Failed to read the capability cache:', e);
        }
      }
      const uncached = entries.filter((m) => !known.has(m.name));
      if (uncached.length > 0) {
        console.log(`Fetching capabilities for ${uncached.length} uncached models`);
        const fetched = await Promise.all(uncached.map((m) => this.fetchAndCacheModelCapabilities(m.name, m.digest)));
        uncached.forEach((m, i) => known.set(m.name, fetched[i]));
      }
      return entries.map((m) => this.convertToLocalModel(m, known.get(m.name) ?? undefined));
    } catch (e) {
      console.error('Failed to fetch local models:', e);
      throw e;
    }
  }

  /** Asks the server for a model's capabilities and caches them; null when the server could not say. Never raises. */
  async fetchAndCacheModelCapabilities(name: string, digest: string): Promise<ModelCapability[] | null> {
    let capabilities: ModelCapability[] | undefined;
    try {
      const reply = await this.client.show<{ capabilities?: ModelCapability[] }>({ model: name });
      capabilities = reply.capabilities;
    } catch (e) {
      console.warn(`Failed to get capabilities for model ${name}:`, e);
      return null;
    }
    try {
      await capabilityCache().setCachedModelCapabilities(name, digest, capabilities ?? null);
    } catch (e) {
      console.warn(`Failed to cache capabilities for model ${name}:`, e);
    }
    return capabilities ?? null;
  }

  async showModel(name: string): Promise<Record<string, unknown>> {
    try {
      console.log(`Calling showModel for ${name}...`);
      const started = Date.now();
      const reply = await this.client.show({ model: name, verbose: true });
      console.log(`showModel for ${name} took ${Date.now() - started}ms, reply length ${JSON.stringify(reply).length}`);
      return reply;
    } catch (e) {
      console.error(`Failed to show model ${name}:`, e);
      throw e;
    }
  }

  convertToLocalModel(entry: LocalModel, capabilities?: ModelCapability[] | null): LocalModel {
    const details = { ...(entry.details ?? {}) };
    if (!Array.isArray(details.families)) details.families = [];
    const model: LocalModel = { ...entry, details };
    if (capabilities) model.capabilities = capabilities;
    else delete model.capabilities;
    return model;
  }

  async deleteModel(name: string): Promise<void> {
    try {
      await this.client.delete({ model: name });
    } catch (e) {
      console.error(`Failed to delete model ${name}:`, e);
      throw e;
    }
  }

  async copyModel(source: string, destination: string): Promise<void> {
    try {
      await this.client.copy({ source, destination });
      console.log(`Model copied: ${source} -> ${destination}`);
    } catch (e) {
      console.error(`Failed to copy model ${source} to ${destination}:`, e);
      throw e;
    }
  }

  /** Creates `name` from `from` with optional settings; each progress line's status goes to onStatus. */
  async createModel(name: string, from: string, settings: CreateModelSettings = {}, onStatus?: (status: string) => void): Promise<void> {
    try {
      console.log(`Creating model ${name} from ${from}...`);
      const body: Record<string, unknown> = { model: name, from, stream: true };
      if (settings.system !== undefined) body.system = settings.system;
      if (settings.template !== undefined) body.template = settings.template;
      if (settings.parameters !== undefined) body.parameters = settings.parameters;
      for await (const chunk of this.client.create<ProgressChunk>(body)) {
        console.log(`Creating model ${name}: ${chunk.status}`);
        onStatus?.(chunk.status ?? '');
      }
      console.log(`Model ${name} created successfully!`);
    } catch (e) {
      console.error(`Failed to create model ${name}:`, e);
      throw e;
    }
  }

  /** Pushes a namespaced model ("user/model") to the registry, reporting each progress line. */
  async pushModel(name: string, onProgress?: (progress: PushProgress) => void): Promise<void> {
    try {
      if (!name.includes('/')) throw new Error("Model name must be in format 'username/modelname' to push to registry");
      console.log(`Pushing model ${name} to registry...`);
      for await (const chunk of this.client.push<ProgressChunk>({ model: name, stream: true })) {
        console.log(`Pushing model ${name}: ${chunk.status}`);
        onProgress?.({ status: chunk.status, completed: chunk.completed, total: chunk.total });
      }
      console.log(`Model ${name} pushed successfully!`);
    } catch (e) {
      console.error(`Failed to push model ${name}:`, e);
      throw e;
    }
  }

  async getRunningModels(): Promise<RunningModel[]> {
    try {
      const reply = await this.client.ps<{ models: RunningModel[] }>();
      return reply.models;
    } catch (e) {
      console.error('Failed to fetch running models:', e);
      throw e;
    }
  }

  /**
   * Drops a model from the server's memory at once. Ollama's unload form is a
   * chat with no messages and keep_alive 0; one empty user message would
   * load the model and generate instead.
   */
  async unloadModel(name: string): Promise<void> {
    try {
      await this.client.chat({ model: name, messages: [], keep_alive: 0, stream: false });
    } catch (e) {
      console.error(`Failed to unload model ${name}:`, e);
      throw e;
    }
  }

  // ---- pulls ----------------------------------------------------------------

  /**
   * Pulls a model into a download task, on the server the service points at
   * now: every attempt goes to that server, whatever is selected later. A
   * pull of a model already being pulled from that server joins the running
   * one. A dropped connection is retried after 1, 2 and 4 s; real progress
   * (more bytes of a layer than any attempt had) restarts the count, so a
   * server that keeps cutting the stream early ends the pull after four
   * failures in a row. An error line from the server is its final answer:
   * the pull fails at once with its text. A server may be silent for as long
   * as it keeps the connection open (verifying a large download): the task's
   * `lastLineAt` tells the view how long it has waited. The signal, or `cancelPull` with the task's id, stops the
   * pull at any time and ends its request. Resolves when the pull is
   * complete; raises the last error otherwise.
   */
  pullModel(name: string, signal?: AbortSignal): Promise<void> {
    return this.startPull(this.client, this.host, name, signal);
  }

  /**
   * Pulls the model of a finished or failed download task again, onto the
   * server that task ran on, in a new task; the old task is removed. Null
   * when the task is unknown.
   */
  retryPull(taskId: string): Promise<void> | null {
    const registry = DownloadTaskRegistry.getInstance();
    const task = registry.getTask(taskId);
    const origin = this.pullOrigins.get(taskId);
    if (!task || !origin) return null;
    registry.removeTask(taskId);
    return this.startPull(origin.client, origin.host, task.modelName);
  }

  private startPull(client: OllamaClient, host: ServiceHost, name: string, signal?: AbortSignal): Promise<void> {
    const key = `${hostKeyOf(host)}\n${name}`;
    const running = this.pulls.get(key);
    if (running) return running.done;
    const stop = new AbortController();
    if (signal) {
      if (signal.aborted) stop.abort();
      else signal.addEventListener('abort', () => stop.abort(), { once: true });
    }
    const registry = DownloadTaskRegistry.getInstance();
    // Where each listed task ran, for a retry there; removed tasks are forgotten.
    for (const id of this.pullOrigins.keys()) if (!registry.getTask(id)) this.pullOrigins.delete(id);
    const taskId = registry.addTask(name, { server: host.name || host.url, serverUrl: host.url });
    this.pullOrigins.set(taskId, { client, host });
    const done = this.runPull(client, name, taskId, stop.signal).finally(() => {
      if (this.pulls.get(key)?.taskId === taskId) this.pulls.delete(key);
    });
    this.pulls.set(key, { taskId, done, stop });
    return done;
  }

  /** Stops the running pull of this download task; false when it is not running. */
  cancelPull(taskId: string): boolean {
    for (const pull of this.pulls.values()) {
      if (pull.taskId !== taskId) continue;
      pull.stop.abort();
      return true;
    }
    return false;
  }

  private async runPull(client: OllamaClient, name: string, taskId: string, signal: AbortSignal): Promise<void> {
    const registry = DownloadTaskRegistry.getInstance();
    let failures = 0;
    let attempts = 0;
    let lastError: unknown;
    // The most bytes seen of each layer over all attempts.
    const bestCompleted = new Map<string, number>();

    const fail = (e: unknown): never => {
      registry.updateTask(taskId, { status: 'error', error: errorText(e), speed: 0, retrying: false });
      throw e;
    };
    const stopped = (): never => {
      console.log(`Pull of ${name} stopped`);
      registry.updateTask(taskId, { status: 'error', error: 'Download stopped', speed: 0, retrying: false, cancelled: true });
      throw new DOMException('Download stopped', 'AbortError');
    };

    while (failures < MAX_PULL_FAILURES) {
      if (signal.aborted) stopped();
      attempts++;
      console.log(
        `Starting to download model: ${name} (attempt ${attempts}, consecutive failures: ${failures}/${MAX_PULL_FAILURES})`,
      );
      let highestLogged = 0;
      const attemptStart = Date.now();
      let sampleBytes = 0;
      let sampleTime = Date.now();
      let speed = 0;
      // The card counts the server's silence from here, then from each line.
      registry.updateTask(taskId, { lastLineAt: attemptStart });
      try {
        for await (const chunk of client.pull<ProgressChunk>({ model: name, stream: true }, { signal })) {
          const { total, completed, status } = chunk;
          const lineAt = Date.now();
          if (total && completed) {
            const layer = chunk.digest ?? `${status}:${total}`;
            if (completed > (bestCompleted.get(layer) ?? 0)) {
              bestCompleted.set(layer, completed);
              if (failures > 0) {
                console.log(`Connection recovered, resetting consecutive failure count from ${failures} to 0`);
                failures = 0;
              }
            }
            const percent = Math.round((100 * completed) / total);
            const now = Date.now();
            const elapsed = (now - sampleTime) / 1000;
            if (elapsed > 1) {
              // A new layer starts its own counts: such a sample is not
              // positive and never replaces a measured speed.
              const rate = Math.round((completed - sampleBytes) / elapsed);
              if (rate > 0) speed = rate;
              sampleBytes = completed;
              sampleTime = now;
            }
            registry.updateTask(taskId, {
              progress: percent,
              total,
              completed,
              speed,
              status: 'downloading',
              retrying: false,
              lastLineAt: lineAt,
            });
            if (percent > highestLogged) {
              highestLogged = percent;
              const sinceStart = Math.max((now - attemptStart) / 1000, 1e-9);
              console.log(
                `Pulling model ${name}: ${status} - ${percent}% completed (${mib(completed)}MB / ${mib(total)}MB) Speed: ${mib(completed / sinceStart)}MB/s`,
              );
            }
          } else if (status === 'processing') {
            registry.updateTask(taskId, { status: 'processing', progress: 100, speed: 0, retrying: false, lastLineAt: lineAt });
            console.log(`Pulling model ${name}: ${status}`);
          } else {
            // A status line ("verifying sha256 digest"): the server is alive.
            registry.updateTask(taskId, { lastLineAt: lineAt });
          }
          // The model is in place: a connection that breaks after this line
          // must not start the pull again.
          if (status === 'success') break;
        }
        registry.updateTask(taskId, { status: 'completed', progress: 100, speed: 0, retrying: false });
        console.log(`Model ${name} download completed successfully after ${attempts} attempts!`);
        return;
      } catch (e) {
        if (signal.aborted || (e as { name?: string } | null)?.name === 'AbortError') stopped();
        if (e instanceof OllamaServerError) {
          console.error(`Model ${name} cannot be pulled: ${e.message}`);
          fail(e);
        }
        lastError = e;
        failures++;
        console.error(`Failed to pull model ${name} (attempt ${attempts}, consecutive failure ${failures}/${MAX_PULL_FAILURES}):`, e);
        if (failures < MAX_PULL_FAILURES) {
          registry.updateTask(taskId, { status: 'downloading', error: errorText(e), speed: 0, retrying: true, attempt: attempts + 1 });
          const wait = 1000 * 2 ** (failures - 1);
          console.log(`Retrying in ${wait}ms... (consecutive failures: ${failures}/${MAX_PULL_FAILURES})`);
          // A stop during the wait ends it at once.
          await Promise.race([this.sleep(wait), new Promise((resolve) => signal.addEventListener('abort', resolve, { once: true }))]);
        }
      }
    }
    console.error(`Model ${name} download failed after ${failures} consecutive failures (${attempts} total attempts)`);
    return fail(lastError);
  }

  // ---- chat -----------------------------------------------------------------

  /**
   * Streams one chat answer. `onUpdate` receives the whole text so far on
   * every chunk, the model's thinking inside think tags, with live token
   * rates at most once a second and the exact rates at the end. A dropped
   * connection is retried after 1 s and then 2 s, each retry a fresh answer.
   * Resolves when the answer is complete or the caller aborted.
   */
  async streamChat(
    model: string,
    messages: ChatMessage[],
    onUpdate: (update: ChatUpdate) => void,
    options: ModelParams,
    signal?: AbortSignal,
    think?: boolean,
  ): Promise<void> {
    let lastError: unknown;
    for (let attempt = 0; attempt < CHAT_ATTEMPTS; attempt++) {
      if (signal?.aborted) {
        console.log('Chat request aborted before starting');
        return;
      }
      let text = '';
      // Whether the text holds the think tags, kept up as it grows: looking
      // through the whole text on every chunk would make a long answer cost
      // the square of its length.
      const opened = new TagWatch(THINK_OPEN);
      const closed = new TagWatch(THINK_CLOSE);
      const append = (piece: string) => {
        text += piece;
        opened.add(piece);
        closed.add(piece);
      };
      try {
        const body: Record<string, unknown> = {
          model,
          messages: messages.map((m) => ({
            role: m.role,
            content: m.content,
            ...(m.role === 'user' && m.images && m.images.length > 0 ? { images: m.images } : {}),
          })),
          stream: true,
          options,
        };
        if (think !== undefined) body.think = think;
        // A large model on a CPU can take minutes before its first line:
        // the answer is awaited for as long as the connection lives.
        const stream = this.client.chatBatches<ChatStreamChunk>(body, { signal });
        const stats = new LiveTokenStats(Date.now());
        // The chunks that arrived together give one update: a fast server
        // sends hundreds at once, and each update costs the view a render.
        for await (const batch of stream) {
          if (signal?.aborted) {
            console.log('Chat request aborted during streaming');
            return;
          }
          let grew = false;
          let answered = false;
          let final: ChatStreamChunk | null = null;
          const now = Date.now();
          for (const chunk of batch) {
            const thinking = chunk.message?.thinking;
            const content = chunk.message?.content;
            if (!chunk.done && (thinking || content)) {
              stats.token(now);
              grew = true;
              // One chunk may carry both: the thinking goes first, then the
              // section closes and the answer text follows.
              if (thinking) {
                if (!opened.seen) {
                  text = '';
                  opened.reset();
                  closed.reset();
                }
                append(opened.seen ? thinking : THINK_OPEN + thinking);
              }
              if (content) {
                if (opened.seen && !closed.seen) append(`${THINK_CLOSE}\n`);
                append(content);
                answered = true;
              }
            } else if (chunk.done) {
              final = chunk;
              break;
            }
          }
          if (final) {
            if (opened.seen && !closed.seen) append(THINK_CLOSE);
            const tokenStats = exactTokenStats(final);
            onUpdate(tokenStats ? { content: text, tokenStats } : { content: text });
            // The answer is complete: whatever the connection does after
            // its final line (a body that breaks off) must not ask the
            // model for it a second time.
            return;
          } else if (grew) {
            const tokenStats = answered ? stats.report(now) : undefined;
            onUpdate(tokenStats ? { content: text, tokenStats } : { content: text });
          }
        }
        return;
      } catch (e) {
        if ((e as { name?: string } | null)?.name === 'AbortError') {
          console.log('Chat request aborted');
          return;
        }
        lastError = e;
        const message = errorText(e);
        console.error(`Error in streamChat (attempt ${attempt + 1}/${CHAT_ATTEMPTS}):`, message);
        const { recoverable } = classifyConnectionError(message);
        if (!recoverable || attempt >= CHAT_ATTEMPTS - 1) throw e;
        if (text) {
          console.log(`Stream interrupted after ${text.length} chars, retrying...`);
          onUpdate({ content: text });
        }
        const wait = 1000 * 2 ** attempt;
        console.log(`Retrying in ${wait}ms...`);
        await this.sleep(wait);
      }
    }
    throw lastError;
  }
}

export const ollamaService = OllamaService.getInstance();
