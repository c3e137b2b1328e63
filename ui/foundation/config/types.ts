// The settings object kept under the key "config" of the store file
// "config.json", with its defaults.
import type { ServerRecord } from '../servers/servers';

export type ThemeMode = 'light' | 'dark' | 'system';
export type LanguageSetting = 'auto' | 'en' | 'zh';

export interface ChatSetting<T> {
  global: T;
  perModel: Record<string, T>;
}

export interface ChatDefaults {
  temperature: ChatSetting<number>;
  top_p: ChatSetting<number>;
  top_k: ChatSetting<number>;
  systemPrompt: ChatSetting<string>;
}

export interface AppConfig {
  theme: ThemeMode;
  language: LanguageSetting;
  servers: ServerRecord[];
  /** The program's version, asked from the shell at every load; never stored. */
  appVersion: string;
  autoStartEnabled: boolean;
  minimizeToTrayOnClose: boolean;
  enableTelemetry: boolean;
  enableVibrancy: boolean;
  sidebarWidth: number;
  chat: ChatDefaults;
  /** Keys this version does not know are kept and written back unchanged. */
  [key: string]: unknown;
}

export const FALLBACK_APP_VERSION = '0.1.0';

export const DEFAULT_CONFIG: Readonly<AppConfig> = Object.freeze({
  theme: 'system',
  language: 'auto',
  servers: [],
  appVersion: FALLBACK_APP_VERSION,
  autoStartEnabled: false,
  minimizeToTrayOnClose: true,
  enableTelemetry: true,
  enableVibrancy: false,
  sidebarWidth: 192,
  chat: {
    temperature: { global: 0.8, perModel: {} },
    top_p: { global: 0.9, perModel: {} },
    top_k: { global: 40, perModel: {} },
    systemPrompt: { global: '', perModel: {} },
  },
} satisfies AppConfig);

/** A fresh, mutable copy of the defaults. */
export function defaultConfig(): AppConfig {
  return structuredClone(DEFAULT_CONFIG) as AppConfig;
}
