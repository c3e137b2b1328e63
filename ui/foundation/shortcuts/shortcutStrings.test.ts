import { describe, expect, it } from 'vitest';
import {
  eventToShortcut,
  formatShortcut,
  getShortcutPlatform,
  matchesShortcut,
  parseShortcut,
  validateShortcut,
  type KeyEventLike,
} from './shortcutStrings';

const key = (k: string, mods: Partial<KeyEventLike> = {}): KeyEventLike => ({
  key: k,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('shortcut strings', () => {
  it('normalise modifiers into the fixed order, unknown tokens first', () => {
    expect(parseShortcut('Shift + Ctrl+P')).toEqual({ modifiers: ['ctrl', 'shift'], key: 'p', normalized: 'ctrl+shift+p' });
    expect(parseShortcut('meta+hyper+cmd+x').modifiers).toEqual(['hyper', 'cmd', 'meta']);
    expect(parseShortcut('escape').normalized).toBe('escape');
  });

  it.each([
    ['ctrl+', 'Shortcut must have a key'],
    ['ctrl+ctrl+n', 'Duplicate modifiers found'],
    ['hyper+n', 'Invalid modifiers: hyper'],
    ['super+hyper+n', 'Invalid modifiers: super, hyper'],
  ])('validate %s: %s', (text, error) => {
    expect(validateShortcut(text)).toEqual({ valid: false, error });
  });

  it('format for macOS and for the others', () => {
    expect(formatShortcut('ctrl+shift+p', 'mac')).toBe('⌃⇧P');
    expect(formatShortcut('ctrl+shift+p', 'linux')).toBe('Ctrl+Shift+P');
    expect(formatShortcut('cmd+,', 'mac')).toBe('⌘,');
    expect(formatShortcut('cmd+,', 'windows')).toBe('Ctrl+,');
    expect(formatShortcut('meta+k', 'linux')).toBe('meta+K');
  });

  it.each([
    // Meta is "cmd" on macOS and "meta" elsewhere.
    ['mac', key(',', { metaKey: true }), 'cmd+,', true],
    ['linux', key(',', { metaKey: true }), 'cmd+,', false],
    ['linux', key(',', { ctrlKey: true }), 'ctrl+,', true],
    // The pressed set must be exactly the listed one.
    ['linux', key(',', { ctrlKey: true, shiftKey: true }), 'ctrl+,', false],
    ['linux', key('N', { ctrlKey: true }), 'ctrl+n', true],
  ] as const)('on %s, %o matches %s: %s', (platform, event, text, expected) => {
    expect(matchesShortcut(event, text, platform)).toBe(expected);
  });

  it('turn events into strings and tell the platform', () => {
    expect(eventToShortcut(key('K', { metaKey: true, ctrlKey: true, shiftKey: true }), 'mac')).toBe('ctrl+shift+cmd+k');
    expect(eventToShortcut(key('K', { metaKey: true }), 'linux')).toBe('meta+k');
    expect(getShortcutPlatform('Mozilla/5.0 (Macintosh)')).toBe('mac');
    expect(getShortcutPlatform('Mozilla/5.0 (Windows NT 10.0)')).toBe('windows');
    expect(getShortcutPlatform('Mozilla/5.0 (X11; Linux x86_64)')).toBe('linux');
  });
});
