// The text a user sees for a failed chat reply: the server's own message
// when it sent one, otherwise the relay's reason, each said once; and for
// the failures a person cannot read (no connection, an answer that is not
// Ollama's), a plain sentence with the technical text kept as its detail.
import i18n from '../foundation/i18n';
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

/** A JSON object with a text `error` at the end of a message ("…: {"error": …}"). */
function trailingServerMessage(text: string): string | null {
  const at = text.indexOf('{');
  return at >= 0 && text.trimEnd().endsWith('}') ? serverMessage(text.slice(at)) : null;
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
  return trailingServerMessage(text) ?? text;
}

export interface ChatErrorText {
  /** What went wrong, as a person would say it. */
  text: string;
  /** The technical text behind it, when it says more than `text`. */
  detail: string | null;
}

/** The server a reply was asked of: its name in the settings and its address. */
export interface ChatServer {
  name?: string;
  url: string;
}

const NOT_CONNECTED = /^Failed to connect\b|error sending request|Connection refused|Could not connect|Couldn't connect|Failed to fetch|Load failed|NetworkError/i;
const NOT_JSON = /JSON Parse error|Unexpected token|Unrecognized token|is not valid JSON|Unexpected end of JSON|JSON\.parse/i;

/**
 * The error of a failed reply for the composer and the reply's marker: a
 * plain sentence where the raw text is a transport's, the server's own
 * message where it sent one; the raw text as the detail.
 */
export function explainChatError(e: unknown, server: ChatServer | null, fallback: string): ChatErrorText {
  const raw = describeChatError(e);
  if (!raw) return { text: fallback, detail: null };
  if (NOT_CONNECTED.test(raw) && server) {
    const name = server.name?.trim() || server.url;
    const text = name === server.url
      ? i18n.t('chat.errors.cannotReachAddress', { address: server.url })
      : i18n.t('chat.errors.cannotReach', { name, address: server.url });
    return { text, detail: raw };
  }
  if (NOT_JSON.test(raw)) return { text: i18n.t('chat.errors.notOllama'), detail: raw };
  return { text: raw, detail: null };
}
