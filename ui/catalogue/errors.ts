// The catalogue hooks' user-facing error texts. A failure is sorted by what
// went wrong (no connection, an error status, a page too large, no library
// configured right...) into a fixed English text, which the views show
// through the dictionaries, and a detail: the relay's or the site's own
// words, shown beside it as the reason.
import { DataSourceError, DataSourceErrorType, LibraryUrlSettingError } from './types';

export const LIST_FETCH_ERROR = 'Failed to fetch online models. Please check your network connection and try again.';
export const DETAIL_FETCH_ERROR = 'Failed to fetch model details. Please try again later.';
export const LIBRARY_UNREACHABLE_ERROR = 'The model library could not be reached. Please check your network connection and try again.';
export const LIBRARY_STATUS_ERROR = 'The model library answered with an error.';
export const LIBRARY_TOO_LARGE_ERROR = 'The model library sent a page too large to read.';
export const LIBRARY_TOO_DEEP_ERROR = 'The model library sent a page nested too deeply to read.';
export const LIBRARY_UNAVAILABLE_ERROR = 'The model library is not available.';
export const MODEL_NOT_IN_LIBRARY_ERROR = 'The model library has no page for this model.';
export const LIBRARY_SETTING_ERROR =
  'The setting "modelLibraryUrl" in config.json is not an http or https address, so no model library is asked. Correct or remove it, then retry.';
export const LIST_OTHER_ERROR = 'The model list could not be loaded.';

export type CatalogueFailureKind = 'network' | 'status' | 'tooLarge' | 'tooDeep' | 'unavailable' | 'notFound' | 'setting' | 'other';

export interface CatalogueFailure {
  kind: CatalogueFailureKind;
  /** The underlying words: the relay's error, the status, the setting's value; may be empty. */
  detail: string;
}

/** The error and those under it (originalError, cause), outermost first. */
function chain(error: unknown): unknown[] {
  const seen: unknown[] = [];
  let current: unknown = error;
  while (current !== undefined && current !== null && !seen.includes(current) && seen.length < 10) {
    seen.push(current);
    current = current instanceof DataSourceError ? current.originalError : current instanceof Error ? current.cause : undefined;
  }
  return seen;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const FETCH_FAILED = 'Fetch failed: ';

/** What went wrong with a catalogue request, from the error it raised. */
export function explainCatalogueError(error: unknown): CatalogueFailure {
  const errors = chain(error);
  const setting = errors.find((e) => e instanceof LibraryUrlSettingError) as LibraryUrlSettingError | undefined;
  if (setting) return { kind: 'setting', detail: setting.value };
  if (errors.some((e) => e instanceof DataSourceError && e.type === DataSourceErrorType.NOT_FOUND && e.message.startsWith('未找到模型'))) {
    return { kind: 'notFound', detail: '' };
  }
  for (const e of errors) {
    const message = messageOf(e);
    const status = /HTTP错误！状态: (\d+)/.exec(message);
    if (status) return { kind: 'status', detail: `HTTP ${status[1]}` };
    const relay = message.indexOf(FETCH_FAILED);
    if (relay >= 0) {
      const text = message.slice(relay + FETCH_FAILED.length);
      const kind = /^response too large/.test(text) ? 'tooLarge' : /^page too deep/.test(text) ? 'tooDeep' : 'network';
      return { kind, detail: text };
    }
    if (message === '数据源不可用') {
      const cause = e instanceof Error && e.cause !== undefined ? messageOf(e.cause) : '';
      return { kind: 'unavailable', detail: cause.replace(/HTTP错误！状态: (\d+)/, 'HTTP $1').replace(FETCH_FAILED, '') };
    }
  }
  return { kind: 'other', detail: messageOf(errors[errors.length - 1] ?? error) };
}

/** The list's fixed text for a failure. */
export function listErrorText(kind: CatalogueFailureKind): string {
  switch (kind) {
    case 'network':
      return LIST_FETCH_ERROR;
    case 'status':
      return LIBRARY_STATUS_ERROR;
    case 'tooLarge':
      return LIBRARY_TOO_LARGE_ERROR;
    case 'tooDeep':
      return LIBRARY_TOO_DEEP_ERROR;
    case 'unavailable':
      return LIBRARY_UNAVAILABLE_ERROR;
    case 'setting':
      return LIBRARY_SETTING_ERROR;
    default:
      return LIST_OTHER_ERROR;
  }
}

/** The detail view's fixed text for a failure. */
export function detailErrorText(kind: CatalogueFailureKind): string {
  switch (kind) {
    case 'network':
      return LIBRARY_UNREACHABLE_ERROR;
    case 'notFound':
      return MODEL_NOT_IN_LIBRARY_ERROR;
    case 'status':
    case 'tooLarge':
    case 'tooDeep':
    case 'unavailable':
    case 'setting':
      return listErrorText(kind);
    default:
      return DETAIL_FETCH_ERROR;
  }
}

const KEYS: Record<string, string> = {
  [LIST_FETCH_ERROR]: 'models.online.error.network',
  [DETAIL_FETCH_ERROR]: 'modelDetail.errorFetching',
  [LIBRARY_UNREACHABLE_ERROR]: 'models.online.error.unreachable',
  [LIBRARY_STATUS_ERROR]: 'models.online.error.status',
  [LIBRARY_TOO_LARGE_ERROR]: 'models.online.error.tooLarge',
  [LIBRARY_TOO_DEEP_ERROR]: 'models.online.error.tooDeep',
  [LIBRARY_UNAVAILABLE_ERROR]: 'models.online.error.unavailable',
  [MODEL_NOT_IN_LIBRARY_ERROR]: 'modelDetail.notInLibrary',
  [LIBRARY_SETTING_ERROR]: 'models.online.error.setting',
  [LIST_OTHER_ERROR]: 'models.online.error.other',
};

/** The dictionary key of a hook's error text, or null for a text of another origin. */
export function errorTextKey(error: string): string | null {
  return KEYS[error] ?? null;
}
