// The page's content-security policy. The page runs its own script and style
// sheet, the inline theme script by its hash, images from data:, blob: and
// https:, and talks only to its own origin and the host of the latest-release
// record. Nothing else runs or loads.
export const RELEASE_RECORD_ORIGIN = 'https://api.github.com';

export function buildCsp(inlineScriptHashes: string[]): string {
  const scripts = ["'self'", ...inlineScriptHashes.map((h) => `'sha256-${h}'`)].join(' ');
  return [
    "default-src 'self'",
    `script-src ${scripts}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob: https:",
    "font-src 'self' data:",
    `connect-src 'self' ${RELEASE_RECORD_ORIGIN}`,
    "object-src 'none'",
    "frame-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}
