// The program's own process.
import { invoke } from './core';

export const exit = (code = 0) => invoke<void>('plugin:process|exit', { code });
/** Starts the program anew and ends this process. */
export const relaunch = () => invoke<void>('plugin:process|restart');
