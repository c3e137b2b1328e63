import { describe, expect, it } from 'vitest';
import { describeChatError, explainChatError } from './chatErrors';

describe('describeChatError', () => {
  it.each([
    ['Stream error: HTTP error 500 Internal Server Error: {"error":"out of memory"}', 'out of memory'],
    ['Stream error: HTTP error 404 Not Found: {"error":"model \'x\' not found"}', "model 'x' not found"],
    ['Stream error: HTTP error 502 Bad Gateway: <html>bad gateway</html>', 'HTTP error 502 Bad Gateway: <html>bad gateway</html>'],
    ['Stream error: HTTP error 503 Service Unavailable: ', 'HTTP error 503 Service Unavailable'],
    ['Stream error: Stream error: error decoding response body', 'error decoding response body'],
    ['Stream error: Failed to connect: error sending request for url (http://h/api/chat)', 'Failed to connect: error sending request for url (http://h/api/chat)'],
    ['model crashed', 'model crashed'],
    ['Stream error: unexpected reply: {"error":"model is loading"}', 'model is loading'],
    ['', ''],
  ])('%s', (message, shown) => {
    expect(describeChatError(new Error(message))).toBe(shown);
  });
});

describe('explainChatError', () => {
  const server = { name: 'Lab box', url: 'http://10.0.0.5:11434' };
  it.each([
    ['Stream error: Failed to connect: error sending request for url (http://10.0.0.5:11434/api/chat)', server, 'Cannot reach Lab box (http://10.0.0.5:11434)', true],
    ['Failed to connect: error sending request for url (http://10.0.0.5:11434/api/chat)', { url: server.url }, 'Cannot reach http://10.0.0.5:11434', true],
    ["JSON Parse error: Unrecognized token '<'", server, "The server's answer is not one Ollama sends", true],
    ['Stream error: HTTP error 500 Internal Server Error: {"error":"out of memory"}', server, 'out of memory', false],
    ['model crashed', server, 'model crashed', false],
    ['', server, 'Failed to send message', false],
  ])('%s', (message, host, text, hasDetail) => {
    const explained = explainChatError(new Error(message), host, 'Failed to send message');
    expect(explained.text).toBe(text);
    expect(explained.detail).toBe(hasDetail ? message.replace(/^Stream error: /, '') : null);
  });
});
