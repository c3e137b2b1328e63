// Deterministic model output: reply texts derived from the last user message,
// the token split used for streaming and counting, and embedding vectors.
// Tests elsewhere import these to compute the text they expect.

import { createHash } from 'node:crypto';

// One token: optional leading whitespace plus one ideograph, one run of
// Latin letters and digits, or one other character; or trailing whitespace.
const TOKEN =
  /\s*(?:[\u3000-\u30ff\u3400-\u9fff\uac00-\ud7af\uff00-\uffef]|[A-Za-z0-9_\u00c0-\u024f]+|[^\s])|\s+/gu;

/** Splits a text into the tokens it is streamed as; joining them gives the text back. */
export function tokenize(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

export function countTokens(text: string): number {
  return tokenize(text).length;
}

/** The short default reply to a user message. */
export function shortReply(prompt: string, imageCount = 0): string {
  const seen = imageCount > 0 ? `I see ${imageCount} image${imageCount === 1 ? '' : 's'}. ` : '';
  return `${seen}You said: "${prompt}". This is a reply from the fake server.`;
}

/** What a thinking model thinks before it answers. */
export function thinkingText(prompt: string): string {
  return `The user wrote "${prompt}". A short answer that repeats it back will do.`;
}

/**
 * The reply text for a prompt: the short reply, or, when `replyTokens` is
 * positive, a Markdown document of exactly that many tokens with headings,
 * lists, code blocks, a table and CJK text.
 */
export function replyText(prompt: string, options: { imageCount?: number; replyTokens?: number } = {}): string {
  const target = options.replyTokens ?? 0;
  if (target <= 0) return shortReply(prompt, options.imageCount ?? 0);
  return longReply(prompt, target);
}

function seededRandom(text: string): () => number {
  let state = createHash('sha256').update(text).digest().readUInt32LE(0);
  // mulberry32: small, fast and good enough for varied filler.
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SENTENCES = [
  'Streaming lets the reader follow the answer while it is still being written.',
  'Each chunk carries a few characters, and the last one carries the statistics.',
  'A careful client keeps partial lines in a buffer until the newline arrives.',
  'Durations are reported in nanoseconds, so divide by a billion for seconds.',
  'Quantized weights trade a little accuracy for a much smaller memory footprint.',
  'The context window bounds how much of the conversation the model can see.',
  'Keeping a model loaded avoids paying the load time on every request.',
];

const CJK = [
  '这是一个用于测试的确定性回答，内容不会随时间改变。',
  '流式输出可以让用户在生成过程中看到部分结果。',
  '日本語の文も含めて、文字の境界が正しく扱われるかを確認します。',
  '한국어 문장도 포함되어 있습니다.',
];

function pick<T>(items: readonly T[], random: () => number): T {
  return items[Math.floor(random() * items.length)];
}

function section(index: number, prompt: string, random: () => number): string {
  const title = prompt.split('\n')[0].slice(0, 40) || 'your question';
  const paragraph = () => [pick(SENTENCES, random), pick(SENTENCES, random), pick(SENTENCES, random)].join(' ');
  switch (index % 5) {
    case 0:
      return `## Section ${index + 1}: about "${title}"\n\n${paragraph()}\n\n`;
    case 1:
      return `- **First**: ${pick(SENTENCES, random)}\n- *Second*: ${pick(SENTENCES, random)}\n- \`third\`: ${pick(SENTENCES, random)}\n\n`;
    case 2:
      return (
        '```ts\n' +
        `function tokensPerSecond(evalCount: number, evalDurationNs: number): number {\n` +
        `  return Math.round(evalCount / (evalDurationNs / 1e9)); // section ${index + 1}\n` +
        '}\n```\n\n'
      );
    case 3:
      return `${pick(CJK, random)}${pick(CJK, random)}\n\n`;
    default:
      return `| field | unit |\n| --- | --- |\n| eval_duration | ns |\n| size | bytes |\n\n> ${pick(SENTENCES, random)}\n\n`;
  }
}

function longReply(prompt: string, target: number): string {
  const random = seededRandom(prompt);
  // Counted on the whole text, since whitespace joins the token after it.
  let text = '';
  // Whole sections while they fit, so code fences and tables stay closed.
  for (let i = 0; ; i++) {
    const next = text + section(i, prompt, random);
    if (countTokens(next) > target) break;
    text = next;
  }
  // Then plain sentences, cut at exactly the requested count.
  while (countTokens(text) < target) text += `${pick(SENTENCES, random)} `;
  return tokenize(text).slice(0, target).join('');
}

/** A deterministic embedding of `text` with `dims` components, optionally of unit length. */
export function embedVector(text: string, dims: number, normalize: boolean): number[] {
  const random = seededRandom(`embed\n${text}`);
  const raw = Array.from({ length: dims }, () => random() * 2 - 1);
  const norm = normalize ? Math.hypot(...raw) || 1 : 1;
  return raw.map((v) => Math.round((v / norm) * 1e7) / 1e7);
}
