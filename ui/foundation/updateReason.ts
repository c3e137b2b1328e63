// The updater's reasons for a refused or failed update, in the interface's
// language: the native side words them in English; the ones a user meets
// are matched here and told through the dictionaries. Any other reason is
// shown as the updater gave it.
import type { TFunction } from 'i18next';

const REASONS: { pattern: RegExp; key: string; values?: (m: RegExpMatchArray) => Record<string, string> }[] = [
  { pattern: /signed with another key/, key: 'otherKey' },
  { pattern: /is signed as (\S+), not as the announced (\S+)/, key: 'wrongRelease', values: (m) => ({ signed: m[1], expected: m[2] }) },
  { pattern: /signature does not match its content|trusted comment was altered/, key: 'tampered' },
  { pattern: /sent nothing for (\d+) seconds/, key: 'stalled', values: (m) => ({ seconds: m[1] }) },
  { pattern: /did not finish within (\d+) seconds/, key: 'timeout', values: (m) => ({ seconds: m[1] }) },
  { pattern: /slower than (\d+) KB\/s for (\d+) seconds/, key: 'tooSlow', values: (m) => ({ rate: m[1], seconds: m[2] }) },
  { pattern: /cut short|partial file/i, key: 'cutShort' },
  { pattern: /cannot write beside the program|cannot replace the program/, key: 'cannotWrite' },
  { pattern: /cannot replace itself/, key: 'cannotReplaceItself' },
];

export function updateReasonText(t: TFunction, reason: string): string {
  for (const { pattern, key, values } of REASONS) {
    const m = reason.match(pattern);
    if (m) return t(`update.reasons.${key}`, values?.(m) ?? {});
  }
  return reason;
}
