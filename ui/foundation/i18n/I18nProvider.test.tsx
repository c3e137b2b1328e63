import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { freshPlatform, settle } from '../../test/harness';
import { useTranslation } from './index';
import i18n from './index';
import { I18nProvider, useI18n } from './I18nProvider';

function Probe() {
  const { t } = useTranslation();
  const { language, currentLanguage, setLanguage } = useI18n();
  return (
    <div>
      <span data-testid="text">{t('nav.settings')}</span>
      <span data-testid="state">
        {language}/{currentLanguage}
      </span>
      <button onClick={() => void setLanguage('zh')}>zh</button>
    </div>
  );
}

async function renderProvider() {
  render(
    <I18nProvider>
      <Probe />
    </I18nProvider>,
  );
  await act(() => settle());
}

describe('interface language', () => {
  it.each([
    ['zh-CN', 'zh', '设置'],
    ['zh-TW', 'zh', '设置'],
    ['ZH_cn', 'zh', '设置'],
    ['en-GB', 'en', 'Settings'],
    ['ja-JP', 'en', 'Settings'],
    [null, 'en', 'Settings'],
  ])('"auto" with the OS locale %s gives %s', async (locale, lang, text) => {
    await i18n.changeLanguage('en');
    freshPlatform({ locale });
    await renderProvider();
    expect(screen.getByTestId('state').textContent).toBe(`auto/${lang}`);
    expect(screen.getByTestId('text').textContent).toBe(text);
  });

  it('uses the browser language when the locale command fails', async () => {
    const p = freshPlatform();
    p.fail('plugin:os|locale');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('zh-CN');
    await renderProvider();
    expect(screen.getByTestId('state').textContent).toBe('auto/zh');
  });

  it('a stored language applies without asking the OS', async () => {
    await i18n.changeLanguage('en');
    const p = freshPlatform({ locale: 'en-US', files: { 'config.json': { config: { language: 'zh' } } } });
    await renderProvider();
    expect(screen.getByTestId('state').textContent).toBe('zh/zh');
    expect(p.callsOf('plugin:os|locale')).toEqual([]);
  });

  it('setLanguage stores the choice and switches every text', async () => {
    await i18n.changeLanguage('en');
    const p = freshPlatform({ locale: 'en-US' });
    await renderProvider();
    expect(screen.getByTestId('text').textContent).toBe('Settings');
    await act(async () => screen.getByText('zh').click());
    await act(() => settle());
    expect(screen.getByTestId('text').textContent).toBe('设置');
    expect(p.readStoreFile('config.json')).toMatchObject({ config: { language: 'zh' } });
  });

  it('keeps a language the user picked while the start-up read was still running', async () => {
    await i18n.changeLanguage('en');
    const p = freshPlatform();
    const pending: (() => void)[] = [];
    p.handle('plugin:store|get', () => new Promise((r) => pending.push(() => r([{ language: 'en' }, true]))));
    await renderProvider();
    await act(async () => screen.getByText('zh').click());
    await act(async () => pending.splice(0).forEach((release) => release()));
    await act(() => settle());
    expect(screen.getByTestId('state').textContent).toBe('zh/zh');
    await act(() => i18n.changeLanguage('en'));
  });

  it('keeps the interface language when the choice cannot be stored', async () => {
    await i18n.changeLanguage('en');
    const p = freshPlatform({ locale: 'en-US' });
    await renderProvider();
    p.fail('plugin:store|save');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => screen.getByText('zh').click());
    await act(() => settle());
    expect(screen.getByTestId('state').textContent).toBe('zh/en');
    expect(error.mock.calls.some((c) => c[0] === 'Error saving language to store:')).toBe(true);
  });

  it('remembers the language in use, so the next start is in it from the first render', async () => {
    await i18n.changeLanguage('en');
    localStorage.removeItem('language');
    freshPlatform({ locale: 'en-US', files: { 'config.json': { config: { language: 'zh' } } } });
    await renderProvider();
    expect(localStorage.getItem('language')).toBe('zh');
    expect(document.documentElement.lang).toBe('zh-CN');

    // The next start: the set-up begins in Chinese before any setting is read.
    vi.resetModules();
    document.documentElement.lang = '';
    const next = await import('./index');
    expect(next.default.language).toBe('zh');
    expect(next.default.t('nav.settings')).toBe('设置');
    expect(document.documentElement.lang).toBe('zh-CN');
    localStorage.removeItem('language');
    await i18n.changeLanguage('en');
  });

  it('useI18n outside its provider says so', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useI18n must be used within an I18nProvider');
  });
});
