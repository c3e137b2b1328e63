// Opens addresses and files outside the program, in the desktop's handler.
import { invoke } from './core';

/** Opens an http:, https:, mailto: or tel: address; others are refused. */
export const openUrl = (url: string) => invoke<void>('plugin:opener|open_url', { url });
export const revealItemInDir = (path: string) => invoke<void>('plugin:opener|reveal_item_in_dir', { path });
