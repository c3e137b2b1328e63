// The general settings: interface language, theme, launch at login, close to
// tray, the translucent sidebar (macOS only) and usage analytics. Every
// switch takes effect at once.
import { Globe, Monitor, Moon, Sun } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Analytics } from '../foundation/analytics/Analytics';
import { useConfig } from '../foundation/config/ConfigProvider';
import type { LanguageSetting, ThemeMode } from '../foundation/config/types';
import { useTranslation } from '../foundation/i18n';
import { useI18n } from '../foundation/i18n/I18nProvider';
import { usePlatform } from '../foundation/theme/platform';
import { useTheme } from '../foundation/theme/ThemeProvider';
import { autostart, invoke } from '../platform';
import { Choice, SettingsSection, SwitchRow } from './settingsUi';

/** Turns launch at login on or off; false when the system refused. */
export async function setAutostart(enabled: boolean): Promise<boolean> {
  try {
    await (enabled ? autostart.enable() : autostart.disable());
    return true;
  } catch (e) {
    console.error('Failed to update autostart status:', e);
    return false;
  }
}

/** Creates or removes the tray icon; false when the back end failed. */
export async function setTrayIconVisibility(visible: boolean): Promise<boolean> {
  try {
    await invoke('set_tray_icon_visibility', { visible });
    return true;
  } catch (e) {
    console.error('Failed to update tray icon visibility:', e);
    return false;
  }
}

async function readAutostart(): Promise<boolean> {
  try {
    return (await autostart.isEnabled()) === true;
  } catch (e) {
    console.error('Failed to get autostart status:', e);
    return false;
  }
}

function LanguageSection() {
  const { t } = useTranslation();
  const { language, setLanguage } = useI18n();
  const choices: { value: LanguageSetting; label: string; description: string; symbol: React.ReactNode }[] = [
    { value: 'auto', label: t('settings.language.auto'), description: t('settings.language.autoDescription'), symbol: <Globe className="h-5 w-5" /> },
    { value: 'en', label: t('settings.language.english'), description: 'Always use English', symbol: '🇺🇸' },
    { value: 'zh', label: t('settings.language.chinese'), description: '始终使用中文', symbol: '🇨🇳' },
  ];
  return (
    <SettingsSection title={t('settings.language.title')} description={t('settings.language.description')} testId="language-section">
      <div role="radiogroup" className="space-y-2">
        {choices.map((c) => (
          <Choice key={c.value} testId={`language-${c.value}`} selected={language === c.value} symbol={c.symbol} label={c.label} description={c.description} onSelect={() => void setLanguage(c.value)} />
        ))}
      </div>
    </SettingsSection>
  );
}

function ThemeSection() {
  const { t } = useTranslation();
  const { theme, setTheme } = useTheme();
  const choices: { value: ThemeMode; icon: typeof Sun }[] = [
    { value: 'light', icon: Sun },
    { value: 'dark', icon: Moon },
    { value: 'system', icon: Monitor },
  ];
  return (
    <SettingsSection title={t('theme.title')} description={t('theme.description')} testId="theme-section">
      <div role="radiogroup" className="space-y-2">
        {choices.map(({ value, icon: Icon }) => (
          <Choice
            key={value}
            testId={`theme-${value}`}
            selected={theme === value}
            symbol={<Icon className="h-5 w-5" />}
            label={t(`theme.${value}`)}
            description={t(`theme.${value}Description`)}
            onSelect={() => void setTheme(value)}
          />
        ))}
      </div>
    </SettingsSection>
  );
}

function AppBehaviorSection() {
  const { t } = useTranslation();
  const { config, updateConfig } = useConfig();
  const [autoStart, setAutoStartShown] = useState(false);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  // The system's launch-at-login state is the truth; the setting mirrors it.
  useEffect(() => {
    let live = true;
    void readAutostart().then((enabled) => {
      if (!live) return;
      setAutoStartShown(enabled);
      setLoading(false);
      if (config && config.autoStartEnabled !== enabled) void updateConfig({ autoStartEnabled: enabled });
    });
    return () => {
      live = false;
    };
  }, [config, updateConfig]);

  const toggleAutoStart = async () => {
    if (busyRef.current) return;
    const next = !autoStart;
    busyRef.current = true;
    setBusy(true);
    setAutoStartShown(next);
    if (!(await setAutostart(next))) {
      setAutoStartShown(!next);
    } else {
      await updateConfig({ autoStartEnabled: next });
    }
    busyRef.current = false;
    setBusy(false);
  };

  const closeToTray = config?.minimizeToTrayOnClose ?? true;
  const toggleCloseToTray = async () => {
    if (!config) return;
    const next = !closeToTray;
    if (await updateConfig({ minimizeToTrayOnClose: next })) await setTrayIconVisibility(next);
  };

  return (
    <SettingsSection title={t('settings.appBehavior.title')} description={t('settings.appBehavior.description')}>
      <SwitchRow
        testId="switch-autostart"
        label={t('settings.appBehavior.autoStart.label')}
        description={t('settings.appBehavior.autoStart.description')}
        checked={autoStart}
        disabled={loading || busy}
        onToggle={() => void toggleAutoStart()}
      />
      <SwitchRow
        testId="switch-close-to-tray"
        label={t('settings.appBehavior.minimizeToTray.label')}
        description={t('settings.appBehavior.minimizeToTray.description')}
        checked={closeToTray}
        onToggle={() => void toggleCloseToTray()}
      />
    </SettingsSection>
  );
}

function VibrancySection() {
  const { t } = useTranslation();
  const { isMacOS } = usePlatform();
  const { config, updateConfig } = useConfig();
  if (!isMacOS) return null;
  const on = config?.enableVibrancy ?? false;
  return (
    <SettingsSection title={t('vibrancy.title')} description={t('vibrancy.description')} testId="vibrancy-section">
      <SwitchRow label={t('vibrancy.enable')} description={t('vibrancy.enableDescription')} checked={on} onToggle={() => void updateConfig({ enableVibrancy: !on })} />
    </SettingsSection>
  );
}

function TelemetrySection() {
  const { t } = useTranslation();
  const { config, updateConfig } = useConfig();
  const on = config?.enableTelemetry ?? true;
  const toggle = async () => {
    if (!config) return;
    const next = !on;
    // Reported whatever the stored setting says, so the switch-off itself is sent.
    void Analytics.trackTelemetrySettingChanged(next);
    await updateConfig({ enableTelemetry: next });
  };
  return (
    <SettingsSection title={t('telemetry.title')} description={t('telemetry.description')}>
      <SwitchRow testId="switch-telemetry" label={t('telemetry.enable')} description={t('telemetry.enableDescription')} checked={on} onToggle={() => void toggle()} />
    </SettingsSection>
  );
}

export function GeneralSettings() {
  return (
    <div data-testid="general-settings" className="space-y-4">
      <LanguageSection />
      <ThemeSection />
      <AppBehaviorSection />
      <VibrancySection />
      <TelemetrySection />
    </div>
  );
}
