// The online catalogue's records, the contract every source fulfils and the
// catalogue's error type. Texts are kept as the source shows them: counts
// and dates are not parsed.

export interface OnlineModel {
  /** Key of the model at its source (for the model library: its name). */
  id: string;
  name: string;
  description: string;
  /** Capabilities and sizes as the source labels them, no repeats, first-seen order. */
  tags: string[];
  /** Download count as displayed (may be empty). */
  downloads: string;
  /** Last-update text as displayed (may be empty). */
  date: string;
}

export interface OnlineModelPage {
  items: OnlineModel[];
  /** Number of the next page, or null when there is none. */
  nextPage: number | null;
  /** Entries the source left out because the page held more than it keeps; absent when none. */
  dropped?: number;
}

export interface OnlineModelVersion {
  /** The name to pull: "model:tag" or "namespace/model:tag". */
  id: string;
  name: string;
  /** Context-window text. */
  params: string;
  /** Download-size text. */
  size: string;
}

export interface OnlineModelDetail {
  id: string;
  name: string;
  description: string;
  /** The read-me as Markdown with absolute addresses; empty when there is none. */
  longDescription?: string;
  tags: string[];
  downloads?: string;
  date?: string;
  lastUpdate: string;
  versions: OnlineModelVersion[];
  /** Id of the source that produced the record. */
  source: string;
  /**
   * Set when the page's read-me was too large or too deeply nested to show:
   * what was over its bound, by how much, and the library page to read it on.
   */
  readmeRefused?: { reason: 'size' | 'elements' | 'depth'; amount: number; url: string };
}

export interface ModelDataSource {
  getSourceId(): string;
  getSourceName(): string;
  getModelList(query?: string, sort?: string, category?: string, page?: number): Promise<OnlineModelPage>;
  getModelDetail(id: string): Promise<OnlineModelDetail>;
  isAvailable(): Promise<boolean>;
}

export enum DataSourceErrorType {
  NETWORK_ERROR = 'network_error',
  PARSE_ERROR = 'parse_error',
  NOT_FOUND = 'not_found',
  UNKNOWN_ERROR = 'unknown_error',
}

export class DataSourceError extends Error {
  readonly type: DataSourceErrorType;
  readonly sourceId: string;
  readonly originalError?: unknown;

  constructor(message: string, type: DataSourceErrorType, sourceId: string, originalError?: unknown) {
    super(message);
    this.name = 'DataSourceError';
    this.type = type;
    this.sourceId = sourceId;
    this.originalError = originalError;
    if (originalError instanceof Error && originalError.stack) {
      this.stack = `${this.stack ?? ''}\nCaused by: ${originalError.stack}`;
    }
  }
}

/** The message of an underlying error, or its text form when it is not an error. */
export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The setting that points the catalogue at another library site. */
export const LIBRARY_URL_SETTING = 'modelLibraryUrl';

/** Raised when the setting "modelLibraryUrl" holds something that is not an http(s) address. */
export class LibraryUrlSettingError extends Error {
  readonly value: string;

  constructor(value: unknown) {
    const text = typeof value === 'string' ? value : (JSON.stringify(value) ?? String(value));
    super(`The setting "${LIBRARY_URL_SETTING}" is not an http or https address: ${text}`);
    this.name = 'LibraryUrlSettingError';
    this.value = text;
  }
}
