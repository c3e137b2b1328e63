import { afterEach, describe, expect, it } from 'vitest';
import { normalizeTimestamp, parseDbTimestamp } from './timestamps';

describe('timestamps', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ['2024-01-02 03:04:05', '2024-01-02T03:04:05.000Z'],
    ['2024-01-02 03:04:05.5', '2024-01-02T03:04:05.500Z'],
    ['2024-01-02T03:04:05.123Z', '2024-01-02T03:04:05.123Z'],
    ['yesterday', 'yesterday'],
  ])('%s reads as %s', (stored, read) => {
    expect(normalizeTimestamp(stored)).toBe(read);
  });

  it("reads SQLite's form as UTC whatever the local zone", () => {
    process.env.TZ = 'Asia/Shanghai';
    expect(new Date('2024-01-02 03:04:05').toISOString()).toBe('2024-01-01T19:04:05.000Z'); // the trap
    expect(parseDbTimestamp('2024-01-02 03:04:05').toISOString()).toBe('2024-01-02T03:04:05.000Z');
  });
});
