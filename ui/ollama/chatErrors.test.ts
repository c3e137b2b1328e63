import { describe, expect, it } from 'vitest';
import { describeChatError } from './chatErrors';

describe('describeChatError', () => {
  it.each([
    ['Stream error: HTTP error 500 Internal Server Error: {"error":"out of memory"}', 'out of memory'],
    ['Stream error: HTTP error 404 Not Found: {"error":"model \'x\' not found"}', "model 'x' not found"],
    ['Stream error: HTTP error 502 Bad Gateway: <html>bad gateway</html>', 'HTTP error 502 Bad Gateway: <html>bad gateway</html>'],
    ['Stream error: HTTP error 503 Service Unavailable: ', 'HTTP error 503 Service Unavailable'],
    ['Stream error: Stream error: error decoding response body', 'error decoding response body'],
    ['Stream error: Failed to connect: error sending request for url (http://h/api/chat)', 'Failed to connect: error sending request for url (http://h/api/chat)'],
    ['model crashed', 'model crashed'],
    ['', ''],
  ])('%s', (message, shown) => {
    expect(describeChatError(new Error(message))).toBe(shown);
  });
});
