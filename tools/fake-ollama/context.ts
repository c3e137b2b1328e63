// What an endpoint handler gets for one request.

import type { Control } from './control.ts';
import { omitEmpty, parseBody, sleep, type Reply } from './wire.ts';

export interface Ctx {
  method: string;
  path: string;
  rawBody: string;
  reply: Reply;
  control: Control;
  /** The version the server reports. */
  version: string;
  /** Started as a demo: /api/version says so, and the program shows it. */
  demo?: boolean;
}

export type Handler = (ctx: Ctx) => Promise<void>;

/** Decodes the request body as the named request type; on failure answers 400 and returns null. */
export async function requestBody(ctx: Ctx, typeName: string): Promise<Record<string, unknown> | null> {
  const result = parseBody(ctx.rawBody, typeName);
  if (result.ok) return result.value;
  await ctx.reply.error(400, result.message);
  return null;
}

export function str(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/** One line of a pull, push or create. */
export interface Progress {
  status: string;
  digest?: string;
  total?: number;
  completed?: number;
}

/** A failure of a pull, push or create; the stream ends with it as an `{"error"}` line. */
export class ProgressError extends Error {}

/** Raised inside a producer when the client left or a fault ended the stream. */
class StreamClosed extends Error {}

export type Emit = (progress: Progress) => Promise<void>;

/**
 * Runs a progress producer the way the real server answers pulls, pushes and
 * creates: streamed, each status becomes a line and a failure becomes an
 * `{"error"}` line (or a 500 when nothing was sent yet); with `stream:false`
 * the last status alone, or a 500 with the error.
 */
export async function progressReply(ctx: Ctx, stream: boolean, produce: (emit: Emit) => Promise<void>): Promise<void> {
  let first = true;
  const pace = async () => {
    if (!first) await sleep(ctx.control.switches.pullStepMs);
    first = false;
  };
  if (!stream) {
    let latest: Progress = { status: '' };
    try {
      await produce(async (p) => {
        await pace();
        if (ctx.reply.closed) throw new StreamClosed();
        latest = p;
      });
    } catch (e) {
      if (e instanceof StreamClosed) return;
      if (e instanceof ProgressError) return ctx.reply.error(500, e.message);
      throw e;
    }
    return ctx.reply.json(200, omitEmpty({ ...latest }));
  }
  const lines = ctx.reply.stream();
  try {
    await produce(async (p) => {
      await pace();
      if (!(await lines.send(omitEmpty({ ...p })))) throw new StreamClosed();
    });
    await lines.end();
  } catch (e) {
    if (e instanceof StreamClosed) return;
    if (!(e instanceof ProgressError)) throw e;
    if (!ctx.reply.started) await ctx.reply.error(500, e.message);
    else await lines.fail(e.message);
  }
}
