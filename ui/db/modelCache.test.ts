import { describe, expect, it, vi } from 'vitest';
import { logged } from '../test/harness';
import {
  getAllModelUsageTimes,
  getBatchCachedModelCapabilities,
  setCachedModelCapabilities,
  updateModelUsage,
} from './modelCache';
import { expectValuesMatchParameters, freshDatabase, initialisedDatabase } from './testing';

const selects = (platform: ReturnType<typeof freshDatabase>['platform']) =>
  platform.callsOf('plugin:sql|select').filter((a) => /model_capabilities_cache/.test(a.query));

describe('capability cache', () => {
  it('counts a row only when its digest matches the listed one', async () => {
    const { platform, sqlite } = await initialisedDatabase();
    await setCachedModelCapabilities('llama3:8b', 'D1', ['completion', 'tools']);
    await setCachedModelCapabilities('nomic-embed:latest', 'E1', undefined);
    await setCachedModelCapabilities('qwen3:4b', 'Q1', ['completion', 'thinking']);

    const found = await getBatchCachedModelCapabilities([
      { name: 'llama3:8b', digest: 'D2' }, // pulled again: stale
      { name: 'nomic-embed:latest', digest: 'E1' }, // cached, none known
      { name: 'qwen3:4b', digest: 'Q1' },
      { name: 'never-seen:1b', digest: 'N1' },
    ]);
    expect(found).toEqual(
      new Map([
        ['nomic-embed:latest', null],
        ['qwen3:4b', ['completion', 'thinking']],
      ]),
    );
    expect(selects(platform)).toHaveLength(1);

    // The refetch overwrites the stale row.
    await setCachedModelCapabilities('llama3:8b', 'D2', ['completion']);
    expect(sqlite.prepare('SELECT model_digest, capabilities FROM model_capabilities_cache WHERE model_name = ?').get('llama3:8b')).toEqual({
      model_digest: 'D2',
      capabilities: '["completion"]',
    });
    expect((await getBatchCachedModelCapabilities([{ name: 'llama3:8b', digest: 'D2' }])).get('llama3:8b')).toEqual(['completion']);
    // An empty digest never matches, and unreadable JSON reads as none known.
    sqlite.prepare("UPDATE model_capabilities_cache SET capabilities = '[' WHERE model_name = 'qwen3:4b'").run();
    expect(
      await getBatchCachedModelCapabilities([
        { name: 'llama3:8b', digest: '' },
        { name: 'qwen3:4b', digest: 'Q1' },
      ]),
    ).toEqual(new Map([['qwen3:4b', null]]));
    expectValuesMatchParameters(platform);
  });

  it('answers empty without a query for no models, and empty or a warning before the database is open', async () => {
    const { platform } = freshDatabase();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await getBatchCachedModelCapabilities([{ name: 'a', digest: 'd' }])).toEqual(new Map());
    await setCachedModelCapabilities('a', 'd', ['completion']);
    await updateModelUsage('a');
    expect(await getAllModelUsageTimes()).toEqual({});
    expect(logged(warn)).toBe(
      'Database not initialized, cannot cache capabilities\nDatabase not initialized, cannot update model usage',
    );
    expect(platform.calls).toEqual([]);

    await initialisedDatabase();
    expect(await getBatchCachedModelCapabilities([])).toEqual(new Map());
  });

  it('logs and swallows statement failures', async () => {
    const { platform } = await initialisedDatabase();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    platform.fail('plugin:sql|execute', 'disk I/O error');
    platform.fail('plugin:sql|select', 'disk I/O error');
    await setCachedModelCapabilities('a', 'd', []);
    await updateModelUsage('m');
    expect(await getBatchCachedModelCapabilities([{ name: 'a', digest: 'd' }])).toEqual(new Map());
    expect(await getAllModelUsageTimes()).toEqual({});
    expect(logged(error).split('\n')).toEqual([
      'Failed to cache capabilities for a: disk I/O error',
      'Failed to update model usage for m: disk I/O error',
      'Failed to get batch cached capabilities: disk I/O error',
      'Failed to get model usage times: disk I/O error',
    ]);
  });
});

describe('model usage', () => {
  it('keeps one row per model holding the later use, read as UTC', async () => {
    const { sqlite } = await initialisedDatabase();
    await updateModelUsage('llama3:8b');
    sqlite.prepare("UPDATE model_usage SET last_used_at = '2020-01-01 00:00:00'").run();
    await updateModelUsage('llama3:8b');
    await updateModelUsage('qwen3:4b');
    expect(sqlite.prepare('SELECT count(*) AS n FROM model_usage').get()).toEqual({ n: 2 });
    const times = await getAllModelUsageTimes();
    expect(Object.keys(times).sort()).toEqual(['llama3:8b', 'qwen3:4b']);
    expect(Math.abs(Date.parse(times['llama3:8b']) - Date.now())).toBeLessThan(5000);
  });
});
