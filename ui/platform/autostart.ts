// Launch at login, through the desktop's autostart entry "Kestrix".
import { invoke } from './core';

export const enable = () => invoke<void>('plugin:autostart|enable');
export const disable = () => invoke<void>('plugin:autostart|disable');
export const isEnabled = () => invoke<boolean>('plugin:autostart|is_enabled');
