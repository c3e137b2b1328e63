// The page's only door to the native side.
export {
  invoke,
  listen,
  unlisten,
  emit,
  emitNow,
  isShellPresent,
  holdCallsUntilFirstFrame,
  releaseHeldCalls,
  callsReleased,
  onCallsReleased,
} from './core';
export type { EventCallback, UnlistenFn } from './core';
export * as app from './app';
export * as autostart from './autostart';
export * as dialog from './dialog';
export * as fs from './fs';
export * as opener from './opener';
export * as os from './os';
export * as path from './path';
export * as process from './process';
export * as secrets from './secrets';
export * as updater from './updater';
export * as webview from './webview';
export { errorText } from './errorText';
export { Store } from './store';
export type { StoreOptions } from './store';
export { Database } from './sql';
export type { SqlValue, QueryResult } from './sql';
export { getCurrentWindow, AppWindow } from './window';
export {
  backendFetch,
  backendFetchStream,
  BridgedHeaders,
  BridgedResponse,
  classifyConnectionError,
  createStreamId,
  serializeRequestBody,
  toPlainHeaders,
} from './http';
export type { BackendFetchOptions, ConnectionErrorInfo, ConnectionErrorType, FetchResponseRecord, HeadersInput } from './http';
