// What a link in rendered Markdown may do. Nothing in an answer navigates
// the program's window: web, mail and telephone addresses open in the
// desktop's handler; every other address does nothing.
import { defaultUrlTransform } from 'react-markdown';
import { openUrl } from '../platform/opener';

const EXTERNAL = /^(https?|mailto|tel):/i;
const WEB = /^https?:/i;

/**
 * Addresses kept in rendered Markdown: http, https, irc, ircs, mailto and
 * xmpp in any letter case and relative addresses, plus tel for links. Any
 * other address becomes empty.
 */
export function markdownUrlTransform(url: string, key: string): string {
  const kept = defaultUrlTransform(url);
  if (kept !== '') return kept;
  return key === 'href' && /^tel:/i.test(url) ? url : '';
}

/**
 * The address to hand to the desktop's handler, normalised, or null when a
 * link must do nothing. `webOnly` keeps web addresses alone: an image's
 * address is something to look at, never a mail or a call to start.
 */
export function externalLinkTarget(href: string | undefined | null, webOnly = false): string | null {
  if (!href || !(webOnly ? WEB : EXTERNAL).test(href)) return null;
  try {
    // Lower-cases the scheme, which the opener's scope compares exactly.
    return new URL(href).href;
  } catch {
    return null;
  }
}

/** Opens an address outside the program; refusals and failures are logged. */
export async function openExternalLink(href: string): Promise<void> {
  try {
    await openUrl(href);
  } catch (e) {
    console.error('Failed to open link:', e);
  }
}
