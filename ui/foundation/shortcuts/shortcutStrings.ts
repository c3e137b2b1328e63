// Shortcut strings such as "cmd+," or "ctrl+shift+p": lower-case tokens
// joined by "+", the modifiers first and the key (the browser's key value)
// last. "cmd" and "meta" both name the Meta (Command / Windows) key.

export type ShortcutPlatform = 'mac' | 'windows' | 'linux';

export const MODIFIER_ORDER = ['ctrl', 'alt', 'shift', 'cmd', 'meta'] as const;
export type Modifier = (typeof MODIFIER_ORDER)[number];

export interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  target?: EventTarget | null;
}

export const MODIFIER_TESTS: Record<Modifier, (event: KeyEventLike) => boolean> = {
  cmd: (e) => e.metaKey,
  ctrl: (e) => e.ctrlKey,
  alt: (e) => e.altKey,
  shift: (e) => e.shiftKey,
  meta: (e) => e.metaKey,
};

/** The platform as the shortcut rules see it (Meta is "cmd" only on "mac"). */
export function getShortcutPlatform(userAgent: string = navigator.userAgent): ShortcutPlatform {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'mac';
  if (ua.includes('win')) return 'windows';
  return 'linux';
}

export interface ParsedShortcut {
  modifiers: string[];
  key: string;
  normalized: string;
}

function modifierRank(token: string): number {
  return (MODIFIER_ORDER as readonly string[]).indexOf(token);
}

/** Splits a shortcut string; the modifiers come back in the fixed order (unknown tokens first). */
export function parseShortcut(text: string): ParsedShortcut {
  const tokens = text
    .toLowerCase()
    .split('+')
    .map((t) => t.trim());
  const key = tokens.length > 0 ? tokens[tokens.length - 1] : '';
  // Array.prototype.sort is stable, so unknown tokens (rank -1) keep their order.
  const modifiers = tokens.slice(0, -1).sort((a, b) => modifierRank(a) - modifierRank(b));
  const normalized = modifiers.length > 0 ? [...modifiers, key].join('+') : key;
  return { modifiers, key, normalized };
}

function pressedModifiers(event: KeyEventLike, platform: ShortcutPlatform): string[] {
  const pressed: string[] = [];
  if (event.ctrlKey) pressed.push('ctrl');
  if (event.altKey) pressed.push('alt');
  if (event.shiftKey) pressed.push('shift');
  if (event.metaKey) pressed.push(platform === 'mac' ? 'cmd' : 'meta');
  return pressed;
}

/** True when the event is exactly this shortcut: its key and no other modifier. */
export function matchesShortcut(event: KeyEventLike, text: string, platform = getShortcutPlatform()): boolean {
  const { modifiers, key } = parseShortcut(text);
  if (event.key.toLowerCase() !== key) return false;
  for (const m of modifiers) {
    const test = MODIFIER_TESTS[m as Modifier];
    if (!test || !test(event)) return false;
  }
  const pressed = new Set(pressedModifiers(event, platform));
  const listed = new Set(modifiers);
  if (pressed.size !== listed.size) return false;
  for (const m of pressed) if (!listed.has(m)) return false;
  return true;
}

/** The shortcut string of a key event. */
export function eventToShortcut(event: KeyEventLike, platform = getShortcutPlatform()): string {
  return [...pressedModifiers(event, platform), event.key.toLowerCase()].join('+');
}

/** Combinations that still count as shortcuts while the user types in a field. */
const ALLOWED_WHILE_TYPING = new Set(['cmd+,', 'ctrl+,', 'cmd+/', 'ctrl+/', 'cmd+n', 'ctrl+n', 'escape']);

export function shouldIgnoreWhileTyping(event: KeyEventLike, platform = getShortcutPlatform()): boolean {
  const target = event.target as HTMLElement | null | undefined;
  if (!target) return false;
  const typing = target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.contentEditable === 'true';
  if (!typing) return false;
  return !ALLOWED_WHILE_TYPING.has(eventToShortcut(event, platform));
}

const MAC_SYMBOLS: Record<string, string> = { cmd: '⌘', ctrl: '⌃', alt: '⌥', shift: '⇧' };
const OTHER_NAMES: Record<string, string> = { cmd: 'Ctrl', ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift' };

/** Display text: "⌘," on macOS, "Ctrl+," elsewhere. */
export function formatShortcut(text: string, platform = getShortcutPlatform()): string {
  const { modifiers, key } = parseShortcut(text);
  const shownKey = key.toUpperCase();
  if (platform === 'mac') return modifiers.map((m) => MAC_SYMBOLS[m] ?? m).join('') + shownKey;
  return [...modifiers.map((m) => OTHER_NAMES[m] ?? m), shownKey].join('+');
}

export interface ShortcutValidation {
  valid: boolean;
  error?: string;
}

export function validateShortcut(text: string): ShortcutValidation {
  try {
    const { modifiers, key } = parseShortcut(text);
    if (!key) return { valid: false, error: 'Shortcut must have a key' };
    const invalid = modifiers.filter((m) => modifierRank(m) < 0);
    if (invalid.length > 0) return { valid: false, error: `Invalid modifiers: ${invalid.join(', ')}` };
    if (new Set(modifiers).size !== modifiers.length) return { valid: false, error: 'Duplicate modifiers found' };
    return { valid: true };
  } catch {
    return { valid: false, error: 'Invalid shortcut format' };
  }
}
