import { act, render, screen } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { freshPlatform, settle } from '../../test/harness';
import { mediaListenerCount, setSystemDark } from '../../test/media';
import { detectPlatform, usePlatform } from './platform';
import { ThemeProvider, useTheme } from './ThemeProvider';

const html = readFileSync('ui/index.html', 'utf8');
const inlineScript = html.match(/<script>([\s\S]*?)<\/script>/)![1];
const isDark = () => document.documentElement.classList.contains('dark');

describe('the index page script', () => {
  it.each([
    ['dark', false, true],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
    [null, true, true],
    [null, false, false],
  ])('stored %s on an OS that prefers dark: %s → dark %s', (stored, osDark, dark) => {
    if (stored) localStorage.setItem('theme', stored);
    setSystemDark(osDark);
    document.documentElement.classList.toggle('dark', !dark); // the opposite, to see it change
    new Function(inlineScript)();
    expect(isDark()).toBe(dark);
  });
});

function Probe() {
  const { theme, isDarkMode, setTheme } = useTheme();
  return (
    <div>
      <span data-testid="state">
        {theme}/{String(isDarkMode)}
      </span>
      <button onClick={() => void setTheme('dark')}>dark</button>
      <button onClick={() => void setTheme('system')}>system</button>
    </div>
  );
}

async function renderTheme() {
  render(
    <ThemeProvider>
      <Probe />
    </ThemeProvider>,
  );
  await act(() => settle());
}

describe('ThemeProvider', () => {
  it('applies the stored theme; "dark" ignores the OS, "system" follows it live', async () => {
    const p = freshPlatform({ files: { 'config.json': { config: { theme: 'dark' } } } });
    await renderTheme();
    expect(isDark()).toBe(true);
    act(() => setSystemDark(true));
    act(() => setSystemDark(false));
    expect(isDark()).toBe(true);

    await act(async () => screen.getByText('system').click());
    await act(() => settle());
    expect(isDark()).toBe(false);
    act(() => setSystemDark(true));
    expect(isDark()).toBe(true);
    expect(screen.getByTestId('state').textContent).toBe('system/true');
    expect(localStorage.getItem('theme')).toBe('system');
    expect(p.readStoreFile('config.json')).toMatchObject({ config: { theme: 'system' } });
  });

  it('keeps the first frame: starts from the copy the index script used', async () => {
    localStorage.setItem('theme', 'dark');
    document.documentElement.classList.add('dark');
    const p = freshPlatform({ files: { 'config.json': { config: { theme: 'dark' } } } });
    const classes: boolean[] = [];
    const observer = new MutationObserver(() => classes.push(isDark()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    await renderTheme();
    observer.disconnect();
    expect(classes.every(Boolean)).toBe(true);
    expect(p.callsOf('plugin:store|set')).toEqual([]);
  });

  it('keeps a new look for the session when it cannot be stored, and the old copy for the next start', async () => {
    localStorage.setItem('theme', 'light');
    const p = freshPlatform({ files: { 'config.json': { config: { theme: 'light' } } } });
    await renderTheme();
    p.fail('plugin:store|save');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => screen.getByText('dark').click());
    await act(() => settle());
    expect(isDark()).toBe(true);
    expect(localStorage.getItem('theme')).toBe('light');
  });

  it('keeps a theme the user picked while the start-up read was still running', async () => {
    const p = freshPlatform();
    const pending: (() => void)[] = [];
    p.handle('plugin:store|get', () => new Promise((r) => pending.push(() => r([{ theme: 'light' }, true]))));
    await renderTheme();
    await act(async () => screen.getByText('dark').click());
    await act(async () => pending.splice(0).forEach((release) => release()));
    await act(() => settle());
    expect(screen.getByTestId('state').textContent).toBe('dark/true');
  });

  it('stops listening to the OS once the theme leaves "system"', async () => {
    freshPlatform();
    await renderTheme();
    expect(mediaListenerCount()).toBe(1);
    await act(async () => screen.getByText('dark').click());
    expect(mediaListenerCount()).toBe(0);
  });
});

describe('detectPlatform', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['something mac and win', 'macos'],
    ['FreeBSD amd64', 'unknown'],
  ])('%s → %s', (ua, platform) => {
    expect(detectPlatform(ua)).toBe(platform);
  });
});

describe('usePlatform', () => {
  it('knows a Linux window needs the custom title bar from the first render on', () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15');
    const seen: boolean[] = [];
    function Probe() {
      seen.push(usePlatform().needsCustomTitleBar);
      return null;
    }
    render(<Probe />);
    expect(seen[0]).toBe(true);
    vi.restoreAllMocks();
  });
});
