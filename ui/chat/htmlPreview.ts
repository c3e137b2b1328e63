// Live previews of HTML code in windows of their own. A preview window shows
// only the data address it was given and has no access to the program.
import { createWebviewWindow } from '../platform/webview';

/** The document a preview shows: a whole document as it is, a fragment inside a plain HTML5 page. */
export function buildPreviewDocument(code: string): string {
  const start = code.trim().toLowerCase();
  if (start.startsWith('<!doctype') || start.startsWith('<html')) return code;
  return [
    '<!DOCTYPE html>',
    '<html>',
    '<head>',
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
    '<style>',
    "body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Oxygen, Ubuntu, sans-serif; padding: 20px; margin: 0; background: #fff; }",
    '</style>',
    '</head>',
    '<body>',
    code,
    '</body>',
    '</html>',
  ].join('\n');
}

export function previewAddress(code: string): string {
  return `data:text/html;charset=utf-8,${encodeURIComponent(buildPreviewDocument(code))}`;
}

export async function openHtmlPreview(code: string): Promise<void> {
  try {
    await createWebviewWindow(`html-preview-${Date.now()}`, {
      url: previewAddress(code),
      title: 'HTML Preview',
      width: 800,
      height: 600,
    });
  } catch (e) {
    console.error('Failed to create preview window:', e);
  }
}
