// Run-time switches of the fake server: pacing, authentication, the preset
// model list, and queued faults that make the next requests to a path fail.
// The same shapes are read from command-line flags and from the control
// endpoint, so a test can do at run time what a demo does at start.

import { parseArgs } from 'node:util';
import { isPresetName, type PresetName } from './models.ts';

export interface Switches {
  /** "user:pass" to require Basic authentication on every API request; null for none. */
  auth: string | null;
  /** Generation speed in tokens per second; also the rate the reported durations imply. */
  tokenRate: number;
  /** Milliseconds to wait before answering each API request. */
  startDelayMs: number;
  /** When positive, chat and generate replies are long Markdown texts of this many tokens. */
  replyTokens: number;
  /** Milliseconds between progress lines of pulls and pushes. */
  pullStepMs: number;
}

export const DEFAULT_SWITCHES: Switches = {
  auth: null,
  tokenRate: 100,
  startDelayMs: 0,
  replyTokens: 0,
  pullStepMs: 20,
};

export const FAULT_MODES = ['refuse', 'status', 'cut', 'hang', 'pause', 'errorLine', 'garbage', 'crlf'] as const;
export type FaultMode = (typeof FAULT_MODES)[number];

/**
 * One queued fault. The next `count` requests whose path is `path` ("*" for
 * any API path) fail this way:
 * - refuse: the connection is reset without an answer;
 * - status: an error status (default 500) with an `{"error": message}` body;
 * - cut: the connection closes after `afterLines` lines, in the middle of
 *   the next line when `midLine` is set;
 * - hang: the server goes silent after `afterLines` lines and keeps the
 *   connection open; with 0 lines it never answers at all;
 * - pause: the server goes silent for `pauseMs` after `afterLines` lines,
 *   then answers the rest as usual; with 0 lines not even the status line
 *   comes before the pause (a model evaluating a long prompt);
 * - errorLine: an `{"error": message}` line after `afterLines` lines, then the end;
 * - garbage: a line that is not JSON after `afterLines` lines, then the rest;
 * - crlf: every line ends in CR LF instead of LF.
 */
export interface FaultRule {
  path: string;
  mode: FaultMode;
  count?: number;
  afterLines?: number;
  midLine?: boolean;
  status?: number;
  message?: string;
  pauseMs?: number;
}

/** A fault taken from the queue for one request. */
export type ArmedFault = Required<Omit<FaultRule, 'count' | 'path'>>;

export const DEFAULT_FAULT_MESSAGE = 'an error was encountered while running the model: unexpected EOF';

export class FaultQueue {
  private rules: Array<FaultRule & { count: number }> = [];

  add(rule: FaultRule): void {
    this.rules.push({ ...validateFault(rule), count: rule.count ?? 1 });
  }

  clear(): void {
    this.rules = [];
  }

  /** Takes one use of the first rule matching the path, if any. */
  take(path: string): ArmedFault | undefined {
    const index = this.rules.findIndex((r) => r.path === path || r.path === '*');
    if (index < 0) return undefined;
    const rule = this.rules[index];
    rule.count -= 1;
    if (rule.count <= 0) this.rules.splice(index, 1);
    return {
      mode: rule.mode,
      afterLines: rule.afterLines ?? 0,
      midLine: rule.midLine ?? false,
      status: rule.status ?? 500,
      message: rule.message ?? DEFAULT_FAULT_MESSAGE,
      pauseMs: rule.pauseMs ?? 0,
    };
  }

  pending(): FaultRule[] {
    return this.rules.map((r) => ({ ...r }));
  }
}

export class SwitchError extends Error {}

/** Checks one fault rule; throws SwitchError when it is malformed. */
export function validateFault(rule: FaultRule): FaultRule {
  if (typeof rule !== 'object' || rule === null) throw new SwitchError('a fault must be an object');
  if (typeof rule.path !== 'string' || rule.path === '') throw new SwitchError('a fault needs a path');
  if (!FAULT_MODES.includes(rule.mode)) {
    throw new SwitchError(`unknown fault mode "${String(rule.mode)}" (one of ${FAULT_MODES.join(', ')})`);
  }
  for (const key of ['count', 'afterLines', 'status', 'pauseMs'] as const) {
    const v = rule[key];
    if (v !== undefined && (!Number.isInteger(v) || v < 0)) throw new SwitchError(`fault ${key} must be a whole number`);
  }
  return rule;
}

/** Checks and applies a partial switch update, returning the new switches. */
export function mergeSwitches(current: Switches, update: Partial<Switches>): Switches {
  const next = { ...current, ...update };
  if (next.auth !== null && (typeof next.auth !== 'string' || !next.auth.includes(':'))) {
    throw new SwitchError('auth must be "user:pass" or null');
  }
  if (typeof next.tokenRate !== 'number' || !(next.tokenRate > 0)) throw new SwitchError('tokenRate must be above 0');
  for (const key of ['startDelayMs', 'replyTokens', 'pullStepMs'] as const) {
    if (!Number.isInteger(next[key]) || next[key] < 0) throw new SwitchError(`${key} must be a whole number`);
  }
  return next;
}

/** A control request: every field is optional and applied in the order listed. */
export interface ControlUpdate extends Partial<Switches> {
  /** Back to the start-up switches and models, with no faults and nothing loaded. */
  reset?: boolean;
  /** Replace the installed models with a preset list. */
  preset?: PresetName;
  clearFaults?: boolean;
  faults?: FaultRule[];
  /** Texts the next chat requests answer with, one per request, in order, instead of the usual reply. */
  replies?: string[];
  /**
   * Installed models listed under these names exactly as given, whatever
   * they hold (a name of thousands of characters, bidirectional controls),
   * as a server that does not check names would list them.
   */
  strangeNames?: string[];
}

const CONTROL_KEYS = new Set(['reset', 'preset', 'clearFaults', 'faults', 'replies', 'strangeNames', ...Object.keys(DEFAULT_SWITCHES)]);

/** Checks the shape of a control request body. */
export function parseControlUpdate(body: unknown): ControlUpdate {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) {
    throw new SwitchError('the control body must be a JSON object');
  }
  for (const key of Object.keys(body)) {
    if (!CONTROL_KEYS.has(key)) throw new SwitchError(`unknown control field "${key}"`);
  }
  const update = body as ControlUpdate;
  if (update.preset !== undefined && !isPresetName(update.preset)) {
    throw new SwitchError('preset must be "default", "empty" or "many:N"');
  }
  if (update.faults !== undefined && !Array.isArray(update.faults)) throw new SwitchError('faults must be a list');
  if (update.replies !== undefined && !(Array.isArray(update.replies) && update.replies.every((r) => typeof r === 'string'))) {
    throw new SwitchError('replies must be a list of texts');
  }
  if (update.strangeNames !== undefined && !(Array.isArray(update.strangeNames) && update.strangeNames.every((r) => typeof r === 'string' && r !== ''))) {
    throw new SwitchError('strangeNames must be a list of texts');
  }
  return update;
}

export interface CliOptions {
  port: number;
  preset: PresetName;
  switches: Switches;
  faults: FaultRule[];
}

export const USAGE = `Usage: npm run fake-ollama -- [flags]
  --port N            port on 127.0.0.1 (default 11434; 0 picks a free one)
  --auth USER:PASS    require Basic authentication
  --rate N            tokens per second (default ${DEFAULT_SWITCHES.tokenRate})
  --start-delay MS    wait before answering each request (default 0)
  --reply-tokens N    long Markdown replies of N tokens (default 0: short replies)
  --pull-step MS      pause between pull/push progress lines (default ${DEFAULT_SWITCHES.pullStepMs})
  --preset NAME       installed models: default, empty or many:N (N generated models) (default: default)
  --fail RULE         queue a fault, e.g. path=/api/chat,mode=cut,after=3,mid,count=2
                      (modes: ${FAULT_MODES.join(', ')}; also status=N, message=TEXT,
                      pause=MS for mode=pause); repeatable`;

function toInt(flag: string, text: string): number {
  const n = Number(text);
  if (!Number.isInteger(n) || n < 0) throw new SwitchError(`--${flag} needs a whole number, got "${text}"`);
  return n;
}

/** Parses "path=/api/chat,mode=cut,after=3,mid,count=2". */
export function parseFaultFlag(text: string): FaultRule {
  const rule: Partial<FaultRule> = {};
  for (const part of text.split(',')) {
    const eq = part.indexOf('=');
    const key = (eq < 0 ? part : part.slice(0, eq)).trim();
    const value = eq < 0 ? '' : part.slice(eq + 1);
    switch (key) {
      case 'path': rule.path = value; break;
      case 'mode': rule.mode = value as FaultMode; break;
      case 'count': rule.count = toInt('fail count', value); break;
      case 'after': rule.afterLines = toInt('fail after', value); break;
      case 'mid': rule.midLine = value === '' || value === 'true'; break;
      case 'status': rule.status = toInt('fail status', value); break;
      case 'message': rule.message = value; break;
      case 'pause': rule.pauseMs = toInt('fail pause', value); break;
      default: throw new SwitchError(`unknown --fail field "${key}"`);
    }
  }
  return validateFault(rule as FaultRule);
}

/** Reads the command line; throws SwitchError with a readable message on bad input. */
export function parseCli(argv: string[]): CliOptions | 'help' {
  const { values } = parseArgs({
    args: argv,
    options: {
      port: { type: 'string' },
      auth: { type: 'string' },
      rate: { type: 'string' },
      'start-delay': { type: 'string' },
      'reply-tokens': { type: 'string' },
      'pull-step': { type: 'string' },
      preset: { type: 'string' },
      fail: { type: 'string', multiple: true },
      help: { type: 'boolean', short: 'h' },
    },
    strict: true,
  });
  if (values.help) return 'help';
  const update: Partial<Switches> = {};
  if (values.auth !== undefined) update.auth = values.auth;
  if (values.rate !== undefined) update.tokenRate = Number(values.rate);
  if (values['start-delay'] !== undefined) update.startDelayMs = toInt('start-delay', values['start-delay']);
  if (values['reply-tokens'] !== undefined) update.replyTokens = toInt('reply-tokens', values['reply-tokens']);
  if (values['pull-step'] !== undefined) update.pullStepMs = toInt('pull-step', values['pull-step']);
  const preset = values.preset ?? 'default';
  if (!isPresetName(preset)) throw new SwitchError('--preset must be default, empty or many:N');
  const port = values.port === undefined ? 11434 : toInt('port', values.port);
  if (port > 65535) throw new SwitchError('--port must be at most 65535');
  return {
    port,
    preset,
    switches: mergeSwitches(DEFAULT_SWITCHES, update),
    faults: (values.fail ?? []).map(parseFaultFlag),
  };
}
