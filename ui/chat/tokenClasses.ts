// Class names for highlighted code tokens. A token's look (colour and font
// style) becomes one rule in a style sheet of the page's own, made the first
// time that look is met, so a token element carries a short class instead of
// a style attribute of its own: the page then matches a few shared rules
// instead of parsing a declaration per element, which halves the cost of
// laying out a freshly highlighted block.
import type { CodeToken } from './highlighter';

const PREFIX = 'tok-';
// Font-style bits of a token.
const ITALIC = 1;
const BOLD = 2;
const UNDERLINE = 4;
const STRIKETHROUGH = 8;

const names = new Map<string, string>();
let sheet: CSSStyleSheet | null = null;

function tokenSheet(): CSSStyleSheet | null {
  if (sheet?.ownerNode?.isConnected) return sheet;
  const style = document.createElement('style');
  style.dataset.codeTokens = '';
  document.head.appendChild(style);
  sheet = style.sheet;
  // A page that lost the sheet (a test's cleanup) gets every rule again.
  for (const [key, name] of names) addRule(name, key);
  return sheet;
}

function declarations(key: string): string {
  const [color, fontStyle] = key.split('|');
  const fs = Number(fontStyle);
  const parts: string[] = [];
  // Theme colours are hex; anything else is left to the inherited colour.
  if (/^#[0-9a-f]{3,8}$/i.test(color)) parts.push(`color:${color}`);
  if (fs & ITALIC) parts.push('font-style:italic');
  if (fs & BOLD) parts.push('font-weight:bold');
  const lines = [fs & UNDERLINE && 'underline', fs & STRIKETHROUGH && 'line-through'].filter(Boolean).join(' ');
  if (lines) parts.push(`text-decoration:${lines}`);
  return parts.join(';');
}

function addRule(name: string, key: string) {
  sheet?.insertRule(`.${name}{${declarations(key)}}`, sheet.cssRules.length);
}

/** The class of a token's look; undefined for a token in the block's own colour and style. */
export function tokenClass(token: CodeToken): string | undefined {
  if (token.color === undefined && !(token.fontStyle && token.fontStyle > 0)) return undefined;
  const key = `${token.color ?? ''}|${token.fontStyle && token.fontStyle > 0 ? token.fontStyle : 0}`;
  let name = names.get(key);
  if (name === undefined || !sheet?.ownerNode?.isConnected) {
    tokenSheet();
    if (name === undefined) {
      name = `${PREFIX}${names.size}`;
      names.set(key, name);
      addRule(name, key);
    }
  }
  return name;
}
