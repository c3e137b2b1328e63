// Passwords in the desktop's secret store, by key (a server id). They are
// never written to a file of the program.
import { invoke } from './core';

export const getSecret = (key: string) => invoke<string | null>('plugin:secrets|get', { key });
export const setSecret = (key: string, value: string) => invoke<void>('plugin:secrets|set', { key, value });
export const deleteSecret = (key: string) => invoke<void>('plugin:secrets|delete', { key });
