// Model management endpoints: version, tags, show, ps, pull, push, create,
// copy and delete, with the real server's status codes and error texts.

import { progressReply, ProgressError, requestBody, str, type Ctx, type Emit } from './context.ts';
import { withLayers, type Layer, type ModelRecord, type ParamValue } from './models.ts';
import { DEFAULT_HOST, DEFAULT_NAMESPACE, manifestPath, normalizeName, parseName } from './names.ts';
import { listEntry, psEntry, showReply } from './render.ts';

export async function version(ctx: Ctx): Promise<void> {
  await ctx.reply.json(200, ctx.demo ? { version: ctx.version, demo: true } : { version: ctx.version });
}

export async function root(ctx: Ctx): Promise<void> {
  await ctx.reply.text(200, 'Ollama is running');
}

export async function tags(ctx: Ctx): Promise<void> {
  await ctx.reply.json(200, { models: ctx.control.models.list().map(listEntry) });
}

export async function ps(ctx: Ctx): Promise<void> {
  await ctx.reply.json(200, { models: ctx.control.loaded.list().map(psEntry) });
}

export async function show(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'ShowRequest');
  if (!body) return;
  const model = str(body.model) || str(body.name) || '';
  if (model === '') return ctx.reply.error(400, 'model is required');
  if (!parseName(model)) return ctx.reply.error(400, 'invalid model name');
  const record = ctx.control.models.find(model);
  if (!record) return ctx.reply.error(404, `model '${model}' not found`);
  await ctx.reply.json(200, showReply(record, body.verbose === true));
}

const STEPS_PER_BIG_LAYER = 10;

/** Progress lines of moving one layer: first the total alone, then growing byte counts. */
async function transferLayer(emit: Emit, verb: string, layer: Layer, alreadyThere: boolean): Promise<void> {
  const line = { status: `${verb} ${layer.digest.slice(7, 19)}`, digest: layer.digest, total: layer.size };
  if (alreadyThere) return emit({ ...line, completed: layer.size });
  await emit(line);
  const steps = layer.size > 1_000_000 ? STEPS_PER_BIG_LAYER : 1;
  for (let i = 1; i <= steps; i++) await emit({ ...line, completed: Math.round((layer.size * i) / steps) });
}

/** Pulls a model into the store, emitting the real server's line sequence. */
async function pullModel(ctx: Ctx, name: string, emit: Emit): Promise<ModelRecord> {
  await emit({ status: 'pulling manifest' });
  const remote = ctx.control.findInRegistry(name);
  if (!remote) throw new ProgressError('pull model manifest: file does not exist');
  const local = ctx.control.models.find(remote.name);
  for (const layer of remote.layers) {
    await transferLayer(emit, 'pulling', layer, local?.layers.some((l) => l.digest === layer.digest) ?? false);
  }
  await emit({ status: 'verifying sha256 digest' });
  await emit({ status: 'writing manifest' });
  const installed = { ...remote, modifiedAt: new Date() };
  ctx.control.models.put(installed);
  await emit({ status: 'success' });
  return installed;
}

export async function pull(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'PullRequest');
  if (!body) return;
  const name = normalizeName(str(body.model) || str(body.name));
  if (!name) return ctx.reply.error(400, 'invalid model name');
  await progressReply(ctx, body.stream !== false, async (emit) => {
    await pullModel(ctx, name, emit);
  });
}

export async function push(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'PushRequest');
  if (!body) return;
  const raw = str(body.model) || str(body.name) || '';
  if (raw === '') return ctx.reply.error(400, 'model is required');
  const parsed = parseName(raw);
  if (!parsed) return ctx.reply.error(400, 'invalid model name');
  await progressReply(ctx, body.stream !== false, async (emit) => {
    await emit({ status: 'retrieving manifest' });
    const record = ctx.control.models.find(raw);
    if (!record) {
      await emit({ status: "couldn't retrieve manifest" });
      throw new ProgressError(`open ${manifestPath(parsed)}: no such file or directory`);
    }
    // The public registry refuses uploads to its own namespace.
    if (parsed.host === DEFAULT_HOST && parsed.namespace === DEFAULT_NAMESPACE) {
      throw new ProgressError('unauthorized: access denied');
    }
    for (const layer of record.layers) await transferLayer(emit, 'pushing', layer, false);
    await emit({ status: 'pushing manifest' });
    ctx.control.recordPush(record);
    await emit({ status: 'success' });
  });
}

function paramsOf(value: unknown): Record<string, ParamValue> | null {
  if (value === undefined || value === null) return {};
  if (typeof value !== 'object' || Array.isArray(value)) return null;
  return value as Record<string, ParamValue>;
}

export async function create(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'CreateRequest');
  if (!body) return;
  const name = normalizeName(str(body.model) || str(body.name));
  if (!name) return ctx.reply.error(400, 'invalid model name');
  const from = str(body.from);
  if (!from) {
    if (body.files === undefined) return ctx.reply.error(400, "neither 'from' or 'files' was specified");
    return ctx.reply.error(400, 'this fake server creates models only from an existing model ("from")');
  }
  const parameters = paramsOf(body.parameters);
  if (!parameters) return ctx.reply.error(400, 'parameters must be an object');
  await progressReply(ctx, body.stream !== false, async (emit) => {
    // A base that is not installed is pulled first, as the real server does.
    const base = ctx.control.models.find(from) ?? (await pullModel(ctx, normalizeName(from) ?? from, emit));
    const weights = base.layers.filter((l) => l.kind === 'model' || l.kind === 'projector');
    const record = withLayers(
      {
        ...base,
        name,
        modifiedAt: new Date(),
        template: str(body.template) ?? base.template,
        system: str(body.system) ?? base.system,
        license: str(body.license) ?? base.license,
        parameters: { ...base.parameters, ...parameters },
        details: { ...base.details, parent_model: '' },
      },
      weights,
    );
    record.size = record.layers.reduce((sum, l) => sum + l.size, 0);
    for (const layer of record.layers) {
      const reused = base.layers.some((l) => l.digest === layer.digest);
      await emit({ status: `${reused ? 'using existing' : 'creating new'} layer ${layer.digest}` });
    }
    await emit({ status: 'writing manifest' });
    ctx.control.models.put(record);
    await emit({ status: 'success' });
  });
}

export async function copy(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'CopyRequest');
  if (!body) return;
  const source = str(body.source) ?? '';
  const destination = str(body.destination) ?? '';
  if (!parseName(source)) return ctx.reply.error(400, `source ${JSON.stringify(source)} is invalid`);
  if (!parseName(destination)) return ctx.reply.error(400, `destination ${JSON.stringify(destination)} is invalid`);
  const record = ctx.control.models.find(source);
  if (!record) return ctx.reply.error(404, `model ${JSON.stringify(source)} not found`);
  ctx.control.models.copy(record, destination);
  await ctx.reply.empty();
}

export async function remove(ctx: Ctx): Promise<void> {
  const body = await requestBody(ctx, 'DeleteRequest');
  if (!body) return;
  const model = str(body.model) || str(body.name) || '';
  if (!parseName(model)) return ctx.reply.error(400, `name ${JSON.stringify(model)} is invalid`);
  const record = ctx.control.models.find(model);
  if (!record) return ctx.reply.error(404, `model '${model}' not found`);
  ctx.control.models.remove(model);
  ctx.control.loaded.unload(record.name);
  await ctx.reply.empty();
}
