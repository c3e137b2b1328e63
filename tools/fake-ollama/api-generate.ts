// Inference endpoints: chat, generate, embed and the older embeddings. Replies
// are deterministic (see replies.ts), streamed one token per line at the
// configured token rate, and end with statistics consistent with that rate.

import { requestBody, str, type Ctx } from './context.ts';
import type { Capability, ModelRecord } from './models.ts';
import { countTokens, embedVector, replyText, thinkingText, tokenize } from './replies.ts';
import { DEFAULT_KEEP_ALIVE_MS, parseKeepAlive } from './runtime.ts';
import { omitEmpty, sleep } from './wire.ts';
import { createHash } from 'node:crypto';

const DEFAULT_NUM_CTX = 4096;
/** Prompt tokens are read this many times faster than reply tokens are written. */
const PROMPT_SPEEDUP = 10;

interface Target {
  record: ModelRecord;
  /** The model name as the request gave it; replies echo it. */
  requested: string;
  /** How long the model stays loaded after the request; 0 unloads it at once. */
  keepAliveMs: number;
  contextLength: number;
}

type Verb = 'chat' | 'generate' | 'embed';

/** Checks the request's model and keep_alive; answers the error and returns null when they fail. */
async function resolveTarget(ctx: Ctx, body: Record<string, unknown>, verb: Verb): Promise<Target | null> {
  let keepAlive: number | undefined;
  try {
    keepAlive = parseKeepAlive(body.keep_alive);
  } catch (e) {
    await ctx.reply.error(400, (e as Error).message);
    return null;
  }
  const requested = str(body.model) ?? '';
  if (requested.trim() === '') {
    await ctx.reply.error(400, 'model is required');
    return null;
  }
  const record = ctx.control.models.find(requested);
  if (!record) {
    await ctx.reply.error(404, `model '${requested}' not found`);
    return null;
  }
  const lacks = (cap: Capability) => !record.capabilities.includes(cap);
  const refuse = async (what: string) => {
    await ctx.reply.error(400, `${JSON.stringify(requested)} does not support ${what}`);
    return null;
  };
  if (verb !== 'embed' && lacks('completion')) return refuse(verb);
  if (verb !== 'embed' && thinkRequested(body.think) && lacks('thinking')) return refuse('thinking');
  if (Array.isArray(body.tools) && body.tools.length > 0 && lacks('tools')) return refuse('tools');
  if (typeof body.suffix === 'string' && body.suffix !== '' && lacks('insert')) return refuse('insert');
  const options = (typeof body.options === 'object' && body.options) || {};
  const wrongType = checkOptionTypes(options as Record<string, unknown>);
  if (wrongType) {
    // Checked when the model is scheduled, after the model and its capabilities.
    await ctx.reply.error(500, wrongType);
    return null;
  }
  const numCtx = (options as Record<string, unknown>).num_ctx;
  const wanted = typeof numCtx === 'number' && numCtx > 0 ? numCtx : DEFAULT_NUM_CTX;
  return {
    record,
    requested,
    keepAliveMs: keepAlive ?? DEFAULT_KEEP_ALIVE_MS,
    contextLength: Math.min(wanted, record.contextLength),
  };
}

type OptionType = 'integer' | 'float32' | 'boolean' | 'string' | 'strings';

/** The model options a server knows, with their types; other names are ignored as the server does. */
const OPTION_TYPES: Record<string, OptionType> = {
  num_keep: 'integer',
  seed: 'integer',
  num_predict: 'integer',
  top_k: 'integer',
  repeat_last_n: 'integer',
  num_ctx: 'integer',
  num_batch: 'integer',
  num_gpu: 'integer',
  main_gpu: 'integer',
  num_thread: 'integer',
  mirostat: 'integer',
  top_p: 'float32',
  min_p: 'float32',
  typical_p: 'float32',
  temperature: 'float32',
  repeat_penalty: 'float32',
  presence_penalty: 'float32',
  frequency_penalty: 'float32',
  mirostat_tau: 'float32',
  mirostat_eta: 'float32',
  tfs_z: 'float32',
  penalize_newline: 'boolean',
  use_mmap: 'boolean',
  use_mlock: 'boolean',
  numa: 'boolean',
  low_vram: 'boolean',
  vocab_only: 'boolean',
  stop: 'strings',
};

/**
 * The server's error for the first option of a wrong type, or null. JSON
 * numbers fit integer and float options alike; null is skipped.
 */
export function checkOptionTypes(options: Record<string, unknown>): string | null {
  for (const [key, value] of Object.entries(options)) {
    const type = OPTION_TYPES[key];
    if (!type || value === null || value === undefined) continue;
    const name = JSON.stringify(key);
    switch (type) {
      case 'integer':
        if (typeof value !== 'number') return `option ${name} must be of type integer`;
        break;
      case 'float32':
        if (typeof value !== 'number') return `option ${name} must be of type float32`;
        break;
      case 'boolean':
        if (typeof value !== 'boolean') return `option ${name} must be of type boolean`;
        break;
      case 'string':
        if (typeof value !== 'string') return `option ${name} must be of type string`;
        break;
      case 'strings':
        if (!Array.isArray(value)) return `option ${name} must be of type array`;
        if (value.some((v) => typeof v !== 'string')) return `option ${name} must be of an array of strings`;
        break;
    }
  }
  return null;
}

function thinkRequested(think: unknown): boolean {
  return think === true || (typeof think === 'string' && think !== '');
}

/** A thinking model thinks unless the request turns it off. */
function thinks(record: ModelRecord, think: unknown): boolean {
  return record.capabilities.includes('thinking') && think !== false;
}

function numPredict(body: Record<string, unknown>): number | undefined {
  const options = body.options as Record<string, unknown> | undefined;
  const n = options?.num_predict;
  return typeof n === 'number' && n >= 0 ? n : undefined;
}

interface Plan {
  thinking: string[];
  content: string[];
  toolCalls?: unknown[];
  doneReason: 'stop' | 'length';
  promptTokens: number;
}

/** Cuts the planned tokens to num_predict, thinking first, as the model would have spent them. */
function limit(plan: Plan, max: number | undefined): Plan {
  if (max === undefined || plan.thinking.length + plan.content.length <= max) return plan;
  const thinking = plan.thinking.slice(0, max);
  const content = plan.content.slice(0, max - thinking.length);
  return { ...plan, thinking, content, toolCalls: undefined, doneReason: 'length' };
}

function metrics(ctx: Ctx, t: Target, wasLoaded: boolean, promptTokens: number, evalCount: number) {
  const rate = ctx.control.switches.tokenRate;
  // Cloud models load nothing locally; others take longer the bigger they are.
  const load = t.record.remote ? 0 : wasLoaded ? 10_000_000 : 500_000_000 + Math.round(t.record.size / 4);
  const promptEval = Math.round((promptTokens * 1e9) / (rate * PROMPT_SPEEDUP));
  const evalNs = Math.round((evalCount * 1e9) / rate);
  return omitEmpty({
    total_duration: load + promptEval + evalNs + 1_000_000,
    load_duration: load,
    prompt_eval_count: promptTokens,
    prompt_eval_duration: promptEval,
    eval_count: evalCount,
    eval_duration: evalNs,
  });
}

function head(t: Target): Record<string, unknown> {
  return {
    model: t.requested,
    ...(t.record.remote ? { remote_model: t.record.remote.model, remote_host: t.record.remote.host } : {}),
    created_at: new Date().toISOString(),
  };
}

/** Calls `each` for every token at the configured rate; stops when it returns false. */
async function paced(ctx: Ctx, count: number, each: (i: number) => Promise<boolean>): Promise<boolean> {
  const start = Date.now();
  const msPerToken = 1000 / ctx.control.switches.tokenRate;
  for (let i = 0; i < count; i++) {
    const wait = start + (i + 1) * msPerToken - Date.now();
    if (wait >= 1) await sleep(wait);
    if (!(await each(i))) return false;
  }
  return true;
}

/** Keeps the model loaded while the reply is produced, then applies keep_alive. */
async function withModel(ctx: Ctx, t: Target, run: (wasLoaded: boolean) => Promise<void>): Promise<void> {
  if (t.record.remote) return run(false);
  const loaded = ctx.control.loaded;
  const was = loaded.acquire(t.record, t.keepAliveMs, t.contextLength);
  try {
    await run(was);
  } finally {
    loaded.release(t.record, t.keepAliveMs);
  }
}

/** The answer to a request without messages or prompt: load the model, or unload it for keep_alive 0. */
async function loadOnly(ctx: Ctx, t: Target, text: 'message' | 'response'): Promise<void> {
  const unload = t.keepAliveMs === 0;
  if (unload) ctx.control.loaded.unload(t.record.name);
  else if (!t.record.remote) ctx.control.loaded.preload(t.record, t.keepAliveMs, t.contextLength);
  const payload = text === 'message' ? { message: { role: 'assistant', content: '' } } : { response: '' };
  const doneReason = unload ? 'unload' : 'load';
  const order = text === 'message' ? { done_reason: doneReason, done: true } : { done: true, done_reason: doneReason };
  await ctx.reply.json(200, { ...head(t), ...payload, ...order });
}

interface ChatMessage {
  role?: unknown;
  content?: unknown;
  images?: unknown;
}

interface Tool {
  function?: { name?: unknown };
}

function toolCallFor(tools: Tool[], prompt: string): unknown[] | undefined {
  const tool = tools.find((t) => typeof t.function?.name === 'string' && prompt.includes(t.function.name));
  if (!tool) return undefined;
  const name = tool.function?.name as string;
  const id = `call_${createHash('sha256').update(`${name}\n${prompt}`).digest('hex').slice(0, 8)}`;
  return [{ id, function: { index: 0, name, arguments: {} } }];
}

function formatted(text: string, format: unknown): string {
  return format === undefined || format === null || format === '' ? text : JSON.stringify({ reply: text });
}

export async function chat(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'ChatRequest');
  if (!body) return;
  const t = await resolveTarget(ctx, body, 'chat');
  if (!t) return;
  const messages: ChatMessage[] = Array.isArray(body.messages) ? body.messages : [];
  if (messages.length === 0) return loadOnly(ctx, t, 'message');
  const imageCount = (m: ChatMessage) => (Array.isArray(m.images) ? m.images.length : 0);
  if (!t.record.capabilities.includes('vision') && messages.some((m) => imageCount(m) > 0)) {
    return ctx.reply.error(500, 'this model is missing data required for image input');
  }

  const last = messages[messages.length - 1];
  const lastUser = [...messages].reverse().find((m) => m.role === 'user');
  const prompt = str(lastUser?.content) ?? '';
  const tools: Tool[] = Array.isArray(body.tools) ? body.tools : [];
  const toolCalls = last.role === 'user' ? toolCallFor(tools, prompt) : undefined;
  const scripted = last.role === 'tool' || toolCalls ? undefined : ctx.control.takeReply();
  const answer =
    scripted !== undefined
      ? scripted
      : last.role === 'tool'
      ? `The tool answered: ${str(last.content) ?? ''}`
      : replyText(prompt, { imageCount: lastUser ? imageCount(lastUser) : 0, replyTokens: ctx.control.switches.replyTokens });
  const plan = limit(
    {
      thinking: thinks(t.record, body.think) && !toolCalls ? tokenize(thinkingText(prompt)) : [],
      content: toolCalls ? [] : tokenize(formatted(answer, body.format)),
      toolCalls,
      doneReason: 'stop',
      promptTokens: messages.reduce((sum, m) => sum + countTokens(str(m.content) ?? '') + 4, 0),
    },
    numPredict(body),
  );
  const evalCount = plan.thinking.length + plan.content.length + (plan.toolCalls ? 8 : 0);

  await withModel(ctx, t, async (wasLoaded) => {
    const final = () => ({
      ...head(t),
      message: { role: 'assistant', content: '' },
      done_reason: plan.doneReason,
      done: true,
      ...metrics(ctx, t, wasLoaded, plan.promptTokens, evalCount),
    });
    if (body.stream === false) {
      await sleep((evalCount * 1000) / ctx.control.switches.tokenRate);
      const thinking = plan.thinking.join('');
      const message = {
        role: 'assistant',
        content: plan.content.join(''),
        ...(thinking ? { thinking } : {}),
        ...(plan.toolCalls ? { tool_calls: plan.toolCalls } : {}),
      };
      return ctx.reply.json(200, { ...final(), message });
    }
    const lines = ctx.reply.stream();
    const tokens = [
      ...plan.thinking.map((tok) => ({ role: 'assistant', content: '', thinking: tok })),
      ...plan.content.map((tok) => ({ role: 'assistant', content: tok })),
    ];
    const ok = await paced(ctx, tokens.length, (i) => lines.send({ ...head(t), message: tokens[i], done: false }));
    if (!ok) return lines.end();
    if (plan.toolCalls) {
      await lines.send({ ...head(t), message: { role: 'assistant', content: '', tool_calls: plan.toolCalls }, done: false });
    }
    await lines.send(final());
    await lines.end();
  });
}

export async function generate(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'GenerateRequest');
  if (!body) return;
  const t = await resolveTarget(ctx, body, 'generate');
  if (!t) return;
  const prompt = str(body.prompt) ?? '';
  const images = Array.isArray(body.images) ? body.images.length : 0;
  if (prompt === '' && images === 0) return loadOnly(ctx, t, 'response');
  if (images > 0 && !t.record.capabilities.includes('vision')) {
    return ctx.reply.error(500, 'this model is missing data required for image input');
  }
  const plan = limit(
    {
      thinking: thinks(t.record, body.think) ? tokenize(thinkingText(prompt)) : [],
      content: tokenize(formatted(replyText(prompt, { imageCount: images, replyTokens: ctx.control.switches.replyTokens }), body.format)),
      doneReason: 'stop',
      promptTokens: countTokens(prompt) + countTokens(str(body.system) ?? '') + 4,
    },
    numPredict(body),
  );
  const evalCount = plan.thinking.length + plan.content.length;
  // The deprecated conversation context: token ids of prompt and reply.
  const context = body.raw === true ? undefined : Array.from({ length: plan.promptTokens + evalCount }, (_, i) => 1000 + i);

  await withModel(ctx, t, async (wasLoaded) => {
    const final = (response = '', thinking = '') => ({
      ...head(t),
      response,
      ...(thinking ? { thinking } : {}),
      done: true,
      done_reason: plan.doneReason,
      ...(context ? { context } : {}),
      ...metrics(ctx, t, wasLoaded, plan.promptTokens, evalCount),
    });
    if (body.stream === false) {
      await sleep((evalCount * 1000) / ctx.control.switches.tokenRate);
      return ctx.reply.json(200, final(plan.content.join(''), plan.thinking.join('')));
    }
    const lines = ctx.reply.stream();
    const tokens = [
      ...plan.thinking.map((tok) => ({ response: '', thinking: tok })),
      ...plan.content.map((tok) => ({ response: tok })),
    ];
    const ok = await paced(ctx, tokens.length, (i) => lines.send({ ...head(t), ...tokens[i], done: false }));
    if (!ok) return lines.end();
    await lines.send(final());
    await lines.end();
  });
}

function embedMetrics(ctx: Ctx, t: Target, wasLoaded: boolean, promptTokens: number) {
  const { total_duration, load_duration, prompt_eval_count } = metrics(ctx, t, wasLoaded, promptTokens, 0);
  return omitEmpty({ total_duration, load_duration, prompt_eval_count });
}

export async function embed(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'EmbedRequest');
  if (!body) return;
  const input = body.input;
  let texts: string[];
  if (typeof input === 'string') texts = input === '' ? [] : [input];
  else if (Array.isArray(input) && input.every((v) => typeof v === 'string')) texts = input;
  else if (input === undefined || input === null) texts = [];
  else return ctx.reply.error(400, 'invalid input type');
  const t = await resolveTarget(ctx, body, 'embed');
  if (!t) return;
  if (texts.length === 0) return ctx.reply.json(200, { model: t.requested, embeddings: [] });
  const wanted = typeof body.dimensions === 'number' && body.dimensions > 0 ? body.dimensions : t.record.embeddingLength;
  const dims = Math.min(wanted, t.record.embeddingLength);
  await withModel(ctx, t, async (wasLoaded) => {
    const embeddings = texts.map((text) => embedVector(text, dims, true));
    const promptTokens = texts.reduce((sum, text) => sum + countTokens(text), 0);
    await ctx.reply.json(200, { model: t.requested, embeddings, ...embedMetrics(ctx, t, wasLoaded, promptTokens) });
  });
}

/** The older single-text endpoint: one vector, not normalised. */
export async function embeddings(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'EmbeddingRequest');
  if (!body) return;
  const t = await resolveTarget(ctx, body, 'embed');
  if (!t) return;
  const prompt = str(body.prompt) ?? '';
  if (prompt === '') return ctx.reply.json(200, { embedding: [] });
  await withModel(ctx, t, async () => {
    await ctx.reply.json(200, { embedding: embedVector(prompt, t.record.embeddingLength, false) });
  });
}
