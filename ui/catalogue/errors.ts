// The catalogue hooks' user-facing error texts. The hooks report these fixed
// English texts; the views show them through the dictionaries.
import { DataSourceError, DataSourceErrorType } from './types';

export const LIST_FETCH_ERROR = 'Failed to fetch online models. Please check your network connection and try again.';
export const DETAIL_FETCH_ERROR = 'Failed to fetch model details. Please try again later.';
export const UNREADABLE_PAGE_ERROR = 'The library page could not be read. The site may have changed its layout.';

/** A page that answered but no longer carries the markup the catalogue reads. */
export function isUnreadablePage(error: unknown): boolean {
  return error instanceof DataSourceError && error.type === DataSourceErrorType.PARSE_ERROR;
}

/** The dictionary key of a hook's error text, or null for a text of another origin. */
export function errorTextKey(error: string): string | null {
  switch (error) {
    case LIST_FETCH_ERROR:
      return 'models.online.error.network';
    case DETAIL_FETCH_ERROR:
      return 'modelDetail.errorFetching';
    case UNREADABLE_PAGE_ERROR:
      return 'models.online.error.unreadable';
    default:
      return null;
  }
}
