// The text a user sees for a failed chat reply: the server's own message
// when it sent one, otherwise the relay's reason, each said once.
const STREAM_PREFIX = 'Stream error: ';
const HTTP_ERROR = /^HTTP error (\d{3})([^:]*): ?([\s\S]*)$/;

/** The `error` field of a JSON error body, when the body is one. */
function serverMessage(body: string): string | null {
  try {
    const value: unknown = JSON.parse(body);
    const error = (value as { error?: unknown } | null)?.error;
    if (typeof error === 'string' && error.trim()) return error.trim();
  } catch {
    // Not JSON: the body is shown as it came.
  }
  return null;
}

/** The user-facing text of a chat error; empty when the error carries none. */
export function describeChatError(e: unknown): string {
  const raw = (e as { message?: unknown } | null)?.message;
  let text = typeof raw === 'string' ? raw.trim() : typeof e === 'string' ? e.trim() : '';
  while (text.startsWith(STREAM_PREFIX)) text = text.slice(STREAM_PREFIX.length).trimStart();
  const http = HTTP_ERROR.exec(text);
  if (http) {
    const body = http[3].trim();
    const fromServer = serverMessage(body);
    if (fromServer) return fromServer;
    const head = `HTTP error ${http[1]}${http[2].trimEnd()}`;
    return body ? `${head}: ${body}` : head;
  }
  return text;
}
