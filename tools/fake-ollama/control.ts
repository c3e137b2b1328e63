// The mutable state of one fake server: switches, fault queue, installed
// models, loaded models and what has been pushed to the fake registry.
// Tests reach it in-process through `FakeOllama.control`, or over HTTP
// through the control endpoint, which calls `apply`.

import { FaultQueue, mergeSwitches, validateFault, type ControlUpdate, type FaultRule, type Switches } from './switches.ts';
import { ModelStore, registryModel, type ModelRecord, type PresetName } from './models.ts';
import { LoadedModels } from './runtime.ts';
import { nameKey } from './names.ts';

export interface ControlState {
  switches: Switches;
  faults: FaultRule[];
  models: string[];
  loaded: Array<{ name: string; expires_at: string }>;
  /** API requests received since start or the last reset, by path. */
  requests: Record<string, number>;
  /** API requests whose connection is still open, by path (paths with none are left out). */
  open: Record<string, number>;
}

export interface ControlInit {
  switches: Switches;
  preset: PresetName;
  faults: FaultRule[];
}

export class Control {
  switches: Switches;
  readonly faults = new FaultQueue();
  readonly models: ModelStore;
  readonly loaded = new LoadedModels();
  /** Models pushed during this run; pulls find them like registry models. */
  private pushed = new Map<string, ModelRecord>();
  private requestCounts = new Map<string, number>();
  /** Scripted chat answers, taken one per chat request. */
  private replies: string[] = [];
  private openCounts = new Map<string, number>();

  constructor(private readonly initial: ControlInit) {
    this.switches = { ...initial.switches };
    this.models = new ModelStore(initial.preset);
    for (const f of initial.faults) this.faults.add(f);
  }

  /** Changes some switches; throws SwitchError on a bad value and changes nothing then. */
  set(update: Partial<Switches>): void {
    this.switches = mergeSwitches(this.switches, update);
  }

  /** Queues faults for the next requests to their paths. */
  fail(...rules: FaultRule[]): void {
    for (const rule of rules) this.faults.add(rule);
  }

  clearFaults(): void {
    this.faults.clear();
  }

  usePreset(preset: PresetName): void {
    this.models.reset(preset);
    this.loaded.clear();
  }

  /** Back to the start-up state. */
  reset(): void {
    this.switches = { ...this.initial.switches };
    this.faults.clear();
    for (const f of this.initial.faults) this.faults.add(f);
    this.usePreset(this.initial.preset);
    this.pushed.clear();
    this.requestCounts.clear();
    this.replies = [];
  }

  /** Queues texts that the next chat requests answer with, in order. */
  queueReplies(...texts: string[]): void {
    this.replies.push(...texts);
  }

  /** The next scripted chat answer, if one is queued. */
  takeReply(): string | undefined {
    return this.replies.shift();
  }

  /** Counts one API request to `path` (tests read how often the page polls). */
  countRequest(path: string): void {
    this.requestCounts.set(path, (this.requestCounts.get(path) ?? 0) + 1);
  }

  /** Counts a request as open until `closed` is called (its connection ended, answered or not). */
  openRequest(path: string): () => void {
    this.openCounts.set(path, (this.openCounts.get(path) ?? 0) + 1);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.openCounts.set(path, (this.openCounts.get(path) ?? 1) - 1);
    };
  }

  apply(update: ControlUpdate): void {
    const { reset, preset, clearFaults, faults, replies, strangeNames, ...switches } = update;
    // Check the switches first, so a bad request changes nothing.
    const next = mergeSwitches(reset ? this.initial.switches : this.switches, switches);
    faults?.forEach(validateFault);
    if (reset) this.reset();
    if (preset) this.usePreset(preset);
    if (clearFaults) this.clearFaults();
    this.switches = next;
    if (faults) this.fail(...faults);
    if (replies) this.queueReplies(...replies);
    const template = this.models.list().find((m) => !m.remote);
    if (strangeNames && template) for (const name of strangeNames) this.models.put({ ...template, name, modifiedAt: new Date() });
  }

  recordPush(record: ModelRecord): void {
    this.pushed.set(record.name.toLowerCase(), record);
  }

  /** What a pull of `name` fetches: a model pushed in this run, or one of the registry's. */
  findInRegistry(name: string): ModelRecord | undefined {
    const key = nameKey(name);
    const pushed = key === null ? undefined : this.pushed.get(key);
    return pushed ? { ...pushed } : registryModel(name);
  }

  state(): ControlState {
    return {
      switches: { ...this.switches },
      faults: this.faults.pending(),
      models: this.models.list().map((m) => m.name),
      loaded: this.loaded.list().map((l) => ({ name: l.record.name, expires_at: new Date(l.expiresAt).toISOString() })),
      requests: Object.fromEntries(this.requestCounts),
      open: Object.fromEntries([...this.openCounts].filter(([, n]) => n > 0)),
    };
  }
}
