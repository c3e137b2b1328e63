// The page's content-security policy. The page runs its own script and style
// sheet and the inline theme script by its hash, shows images only from its
// own origin and data: addresses (attached images), and talks only to its own
// origin and the host of the latest-release record. Nothing else runs or
// loads: an image from another host in rendered Markdown never reaches the
// network, even if a renderer forgot to replace it.
export const RELEASE_RECORD_ORIGIN = 'https://api.github.com';

export function buildCsp(inlineScriptHashes: string[]): string {
  const scripts = ["'self'", ...inlineScriptHashes.map((h) => `'sha256-${h}'`)].join(' ');
  return [
    "default-src 'self'",
    `script-src ${scripts}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "font-src 'self' data:",
    `connect-src 'self' ${RELEASE_RECORD_ORIGIN}`,
    "object-src 'none'",
    "frame-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}
