// Token statistics of a streamed answer: a cheap token estimate for live
// rates while the answer grows, and the exact figures from the server's
// final chunk.
import type { ChatStreamChunk, TokenStats } from './types';

const LIVE_REPORT_INTERVAL_MS = 1000;
const INSTANT_RATE_CAP = 1000;
const INSTANT_WINDOW = 3;

/** Roughly one token per CJK ideograph and one per four other UTF-16 units. */
export function estimateTokens(text: string): number {
  let cjk = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code >= 0x4e00 && code <= 0x9fff) cjk++;
  }
  return Math.round(cjk + (text.length - cjk) / 4);
}

/** Exact statistics from a final chunk, or undefined when it lacks the counts. */
export function exactTokenStats(chunk: ChatStreamChunk): TokenStats | undefined {
  const count = chunk.eval_count;
  const duration = chunk.eval_duration;
  if (!count || !duration) return undefined;
  const rate = Math.round(count / (duration / 1e9));
  return {
    totalTokens: count,
    promptTokens: chunk.prompt_eval_count ?? 0,
    totalDuration: chunk.total_duration ?? 0,
    evalDuration: duration,
    promptEvalDuration: chunk.prompt_eval_duration ?? 0,
    tokensPerSecond: rate,
    isRealTime: false,
    avgTokensPerSecond: rate,
    instantTokensPerSecond: rate,
  };
}

/** Live rate estimates of one attempt, reported at most once a second. */
export class LiveTokenStats {
  private readonly start: number;
  private lastReport: number;
  private lengthAtReport = 0;
  private window: number[] = [];

  constructor(now: number) {
    this.start = now;
    this.lastReport = now;
  }

  /** Statistics for `text` at time `now`, or undefined when the last report is less than a second old. */
  report(text: string, now: number): TokenStats | undefined {
    if (now - this.lastReport < LIVE_REPORT_INTERVAL_MS) return undefined;
    const totalTokens = estimateTokens(text);
    const average = Math.round(totalTokens / ((now - this.start) / 1000));
    const added = estimateTokens(text.slice(this.lengthAtReport));
    const instant = Math.min(Math.round(added / ((now - this.lastReport) / 1000)), INSTANT_RATE_CAP);
    this.window.push(instant);
    if (this.window.length > INSTANT_WINDOW) this.window.shift();
    const instantMean = Math.round(this.window.reduce((a, b) => a + b, 0) / this.window.length);
    this.lastReport = now;
    this.lengthAtReport = text.length;
    const elapsedNs = (now - this.start) * 1_000_000;
    return {
      totalTokens,
      promptTokens: 0,
      totalDuration: elapsedNs,
      evalDuration: elapsedNs,
      promptEvalDuration: 0,
      tokensPerSecond: average,
      isRealTime: true,
      avgTokensPerSecond: average,
      instantTokensPerSecond: instantMean,
    };
  }
}
