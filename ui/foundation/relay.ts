// A one-shot HTTP request through the program's HTTP relay (the back end's
// `fetch_request` command), for the few foundation pieces that send one.
import { invoke } from '../platform';

export interface RelayRequest {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  /** Milliseconds. */
  timeout?: number;
}

export interface RelayResponse {
  status: number;
  status_text?: string;
  headers?: Record<string, string>;
  /** The response body, one number per byte. */
  body: number[];
  url?: string;
  ok?: boolean;
  redirected?: boolean;
}

const DEFAULT_TIMEOUT_MS = 30_000;

/** Resolves with the reply whatever its HTTP status; rejects only when the relay fails. */
export function relayFetch(request: RelayRequest): Promise<RelayResponse> {
  return invoke<RelayResponse>('fetch_request', {
    request: {
      url: request.url,
      method: request.method ?? 'GET',
      headers: request.headers ?? {},
      body: request.body ?? null,
      timeout: request.timeout ?? DEFAULT_TIMEOUT_MS,
    },
  });
}
