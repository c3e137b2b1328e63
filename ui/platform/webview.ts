// Extra windows the page opens itself, such as HTML previews. They get no
// access to the native side.
import { invoke } from './core';

export interface WebviewWindowOptions {
  url: string;
  title?: string;
  width?: number;
  height?: number;
}

export const createWebviewWindow = (label: string, options: WebviewWindowOptions) =>
  invoke<void>('plugin:webview|create_webview_window', { label, options });
