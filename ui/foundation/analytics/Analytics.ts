// Named usage events, sent to the analytics service's HTTP event interface
// through the program's HTTP relay. No tracker script runs in the page.
//
// Nothing is sent while the setting "enableTelemetry" is false (or cannot
// be read), with one exception: "Telemetry Disabled", which reports the
// switch-off itself. Nothing is sent anywhere while no analytics host is
// configured at build time. No method throws.
import { app } from '../../platform';
import { readConfigItemStrict } from '../config/ConfigService';
import { getOsLocale } from '../i18n/locale';
import { relayFetch } from '../relay';
import { getShortcutPlatform } from '../shortcuts/shortcutStrings';
import { analyticsTargetFromBuild, type AnalyticsTarget } from './settings';

export type EventProperties = Record<string, string | number | boolean>;

const EVENT_PATH = '/api/send';
const SEND_TIMEOUT_MS = 10_000;

function validName(name: unknown): name is string {
  return typeof name === 'string' && name.trim() !== '';
}

function validCount(count: unknown): count is number {
  return typeof count === 'number' && Number.isFinite(count) && count >= 0;
}

export class Analytics {
  /** When true, events are only logged, never sent. */
  static isDev = false;
  /** Where events go; from the build settings. */
  static target: AnalyticsTarget = analyticsTargetFromBuild();

  /** Read anew at every call; a value other than false is on, a failed read is off. */
  static async isTelemetryEnabled(): Promise<boolean> {
    try {
      return (await readConfigItemStrict('enableTelemetry')) !== false;
    } catch (e) {
      console.error('Failed to check telemetry setting:', e);
      return false;
    }
  }

  /** Hands one event to the analytics service; resolves when it has been handed over. */
  private static async send(event: string, properties: EventProperties | undefined): Promise<void> {
    const { host, siteId } = Analytics.target;
    if (!host || !siteId) return;
    await relayFetch({
      url: `${host}${EVENT_PATH}`,
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        type: 'event',
        payload: {
          website: siteId,
          name: event,
          data: properties ?? {},
          hostname: location.hostname,
          url: location.pathname,
          language: navigator.language,
          screen: `${screen.width}x${screen.height}`,
        },
      }),
      timeout: SEND_TIMEOUT_MS,
    });
  }

  /** Sends the event while analytics is on. */
  static async track(event: string, properties?: EventProperties): Promise<void> {
    try {
      if (!(await Analytics.isTelemetryEnabled())) {
        console.log('[Analytics] Telemetry disabled, skipping:', event);
        return;
      }
      if (Analytics.isDev) {
        console.log('[Analytics Dev]', event, properties);
        return;
      }
      await Analytics.send(event, properties);
    } catch (e) {
      console.error('Analytics tracking error:', e);
    }
  }

  /** Sends the event whatever the setting says. */
  static async forceTrack(event: string, properties?: EventProperties): Promise<void> {
    try {
      if (Analytics.isDev) {
        console.log('[Analytics Dev] (Force Track)', event, properties);
        return;
      }
      await Analytics.send(event, properties);
    } catch (e) {
      console.error('Analytics force tracking error:', e);
    }
  }

  static async trackAppStarted(): Promise<void> {
    try {
      const [version, platform, locale] = await Promise.all([
        app.getVersion().catch(() => 'unknown'),
        getShortcutPlatform(),
        getOsLocale()
          .then((l) => l ?? 'unknown')
          .catch(() => 'unknown'),
      ]);
      await Analytics.track('App Started', { version, platform, locale });
    } catch (e) {
      console.error('[Analytics] Failed to track app started:', e);
      await Analytics.track('App Started');
    }
  }

  private static async named(method: string, event: string, failure: string, modelName: string, extra: EventProperties = {}) {
    try {
      if (!validName(modelName)) {
        console.warn(`[Analytics] Invalid modelName for ${method}`);
        return;
      }
      await Analytics.track(event, { modelName, ...extra });
    } catch (e) {
      console.error(`[Analytics] Failed to track ${failure}:`, e);
    }
  }

  private static async counted(method: string, event: string, failure: string, count: number) {
    try {
      if (!validCount(count)) {
        console.warn(`[Analytics] Invalid serverCount for ${method}`);
        return;
      }
      await Analytics.track(event, { totalServerCount: count });
    } catch (e) {
      console.error(`[Analytics] Failed to track ${failure}:`, e);
    }
  }

  static trackModelDeleted(modelName: string) {
    return Analytics.named('trackModelDeleted', 'Model Deleted', 'model deletion', modelName);
  }
  static trackModelPulled(modelName: string, success: boolean) {
    return Analytics.named('trackModelPulled', 'Model Pulled', 'model pull', modelName, { success });
  }
  static trackChatStarted(modelName: string) {
    return Analytics.named('trackChatStarted', 'Chat Started', 'chat start', modelName);
  }
  static trackServerAdded(count: number) {
    return Analytics.counted('trackServerAdded', 'Server Added', 'server addition', count);
  }
  static trackServerEdited(count: number) {
    return Analytics.counted('trackServerEdited', 'Server Edited', 'server edit', count);
  }
  static trackServerDeleted(count: number) {
    return Analytics.counted('trackServerDeleted', 'Server Deleted', 'server deletion', count);
  }
  static trackChatShareClicked(modelName: string) {
    return Analytics.named('trackChatShareClicked', 'Chat Share Clicked', 'chat share click', modelName);
  }
  static trackNewChatClicked(modelName: string) {
    return Analytics.named('trackNewChatClicked', 'Chat New Chat Clicked', 'new chat click', modelName);
  }
  static trackChatHistoryClicked(modelName: string) {
    return Analytics.named('trackChatHistoryClicked', 'Chat History Clicked', 'chat history click', modelName);
  }
  static trackModelParamsClicked(modelName: string) {
    return Analytics.named('trackModelParamsClicked', 'Chat Model Params Clicked', 'model params click', modelName);
  }
  static trackMessageSendClicked(modelName: string) {
    return Analytics.named('trackMessageSendClicked', 'Chat Message Send Clicked', 'message send click', modelName);
  }

  /** Reports a flip of the analytics switch; "Telemetry Disabled" goes out although analytics is now off. */
  static trackTelemetrySettingChanged(enabled: boolean) {
    return Analytics.forceTrack(enabled ? 'Telemetry Enabled' : 'Telemetry Disabled');
  }
}
