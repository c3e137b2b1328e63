// Facts about the operating system.
import { invoke } from './core';

/** The user's locale as a BCP-47 tag ("en-US", "zh-CN"), or null. */
export const locale = () => invoke<string | null>('plugin:os|locale');
export const platform = () => invoke<string>('plugin:os|platform');
export const family = () => invoke<string>('plugin:os|family');
export const type = () => invoke<string>('plugin:os|os_type');
export const arch = () => invoke<string>('plugin:os|arch');
export const version = () => invoke<string>('plugin:os|version');
export const exeExtension = () => invoke<string>('plugin:os|exe_extension');
