export { invoke, listen, unlisten, emit, isShellPresent } from './core';
export type { EventCallback, UnlistenFn } from './core';
export * as app from './app';
