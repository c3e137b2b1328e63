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

/**
 * Live rates of one attempt, reported at most once a second. The server
 * streams one token per line, so the lines with text are the tokens so far;
 * rates count the tokens after the first over the time since it came, the
 * way the server's final figure counts generation time only (the wait for
 * the model to load and read the prompt is left out).
 */
export class LiveTokenStats {
  private readonly start: number;
  private firstToken: number | null = null;
  private tokens = 0;
  private lastReport: number;
  private tokensAtReport = 0;
  private window: number[] = [];

  constructor(now: number) {
    this.start = now;
    this.lastReport = now;
  }

  /** Counts one streamed line that carried text (thinking or answer). */
  token(now: number): void {
    this.tokens++;
    if (this.firstToken === null) {
      this.firstToken = now;
      // The first report comes a second after the first token at the earliest.
      this.lastReport = Math.max(this.lastReport, now);
      this.tokensAtReport = 1;
    }
  }

  /** Statistics at time `now`, or undefined when the last report is less than a second old. */
  report(now: number): TokenStats | undefined {
    if (this.firstToken === null || now - this.lastReport < LIVE_REPORT_INTERVAL_MS) return undefined;
    const average = Math.round((this.tokens - 1) / ((now - this.firstToken) / 1000));
    const instant = Math.min(Math.round((this.tokens - this.tokensAtReport) / ((now - this.lastReport) / 1000)), INSTANT_RATE_CAP);
    this.window.push(instant);
    if (this.window.length > INSTANT_WINDOW) this.window.shift();
    const instantMean = Math.round(this.window.reduce((a, b) => a + b, 0) / this.window.length);
    this.lastReport = now;
    this.tokensAtReport = this.tokens;
    const elapsedNs = (now - this.start) * 1_000_000;
    return {
      totalTokens: this.tokens,
      promptTokens: 0,
      totalDuration: elapsedNs,
      evalDuration: (now - this.firstToken) * 1_000_000,
      promptEvalDuration: 0,
      tokensPerSecond: average,
      isRealTime: true,
      avgTokensPerSecond: average,
      instantTokensPerSecond: instantMean,
    };
  }
}
