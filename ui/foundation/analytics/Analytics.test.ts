import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPlatform, logged, settle } from '../../test/harness';
import type { PlatformDouble } from '../../test/platform-double';
import { Analytics } from './Analytics';

let p: PlatformDouble;
const sent = () => p.callsOf('fetch_request').map((a) => JSON.parse(a.request.body).payload);

function withSettings(config: Record<string, unknown> | null) {
  p = freshPlatform({ files: config ? { 'config.json': { config } } : {}, locale: 'en-GB' });
  p.handle('fetch_request', () => ({ status: 200, body: [] }));
}

beforeEach(() => {
  Analytics.target = { host: 'https://stats.invalid', siteId: 'site-1' };
});
afterEach(() => {
  Analytics.target = { host: '', siteId: '' };
});

describe('Analytics', () => {
  it('sends named events through the relay while analytics is on (also when the key is missing)', async () => {
    withSettings(null);
    await Analytics.trackModelPulled('llama3:8b', true);
    const [request] = p.callsOf('fetch_request').map((a) => a.request);
    expect(request).toMatchObject({ url: 'https://stats.invalid/api/send', method: 'POST' });
    expect(sent()).toEqual([
      expect.objectContaining({ website: 'site-1', name: 'Model Pulled', data: { modelName: 'llama3:8b', success: true } }),
    ]);
  });

  it('sends nothing while analytics is off, and says so in the log', async () => {
    withSettings({ enableTelemetry: false });
    await Analytics.trackModelDeleted('llama3:8b');
    expect(p.callsOf('fetch_request')).toEqual([]);
    expect(logged(console.log as never)).toContain('[Analytics] Telemetry disabled, skipping: Model Deleted');
  });

  it('counts a setting it cannot read as off', async () => {
    withSettings(null);
    p.fail('plugin:store|get');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await Analytics.trackServerAdded(2);
    expect(p.callsOf('fetch_request')).toEqual([]);
  });

  it('reports the switch-off once, then nothing; the switch-on, then everything', async () => {
    withSettings({ enableTelemetry: false });
    await Analytics.trackTelemetrySettingChanged(false);
    await Analytics.trackServerEdited(1);
    expect(sent().map((e) => e.name)).toEqual(['Telemetry Disabled']);

    withSettings({ enableTelemetry: true });
    await Analytics.trackTelemetrySettingChanged(true);
    await Analytics.trackServerEdited(1);
    expect(sent().map((e) => e.name)).toEqual(['Telemetry Enabled', 'Server Edited']);
  });

  it('sends nothing anywhere without a configured host, not even the switch-off', async () => {
    withSettings(null);
    Analytics.target = { host: '', siteId: '' };
    await Analytics.trackAppStarted();
    await Analytics.trackTelemetrySettingChanged(false);
    expect(p.calls.map((c) => c.cmd)).not.toContain('fetch_request');
  });

  it.each([
    [() => Analytics.trackModelDeleted(''), '[Analytics] Invalid modelName for trackModelDeleted'],
    [() => Analytics.trackNewChatClicked('  '), '[Analytics] Invalid modelName for trackNewChatClicked'],
    [() => Analytics.trackServerAdded(-1), '[Analytics] Invalid serverCount for trackServerAdded'],
    [() => Analytics.trackServerDeleted(Number.NaN), '[Analytics] Invalid serverCount for trackServerDeleted'],
  ])('refuses a bad argument: %#', async (call, message) => {
    withSettings(null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await call();
    expect(warn).toHaveBeenCalledWith(message);
    expect(p.callsOf('fetch_request')).toEqual([]);
  });

  it('"App Started" carries version, platform and locale, with "unknown" for what fails', async () => {
    withSettings(null);
    p.fail('plugin:os|locale');
    await Analytics.trackAppStarted();
    expect(sent()[0]).toMatchObject({ name: 'App Started', data: { version: '2.9.1', platform: 'linux', locale: 'unknown' } });
  });

  it('never throws, whatever the relay does', async () => {
    withSettings(null);
    p.fail('fetch_request', 'error sending request for url (https://stats.invalid/api/send)');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(Analytics.trackChatShareClicked('m')).resolves.toBeUndefined();
    await expect(Analytics.forceTrack('X')).resolves.toBeUndefined();
    await settle();
    expect(logged(error)).toContain('Analytics tracking error:');
    expect(logged(error)).toContain('Analytics force tracking error:');
  });
});
