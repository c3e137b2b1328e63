// Under WebDriver automation (the end-to-end tests drive the real program
// that way) the Ollama service is reachable from test scripts, so pulls and
// chats can be checked through the real relay before their views exist.
// A normal window never exposes it: `navigator.webdriver` is false there.
import { DownloadTaskRegistry } from './downloadTasks';
import { OllamaService } from './OllamaService';
import { checkServersHealth, testConnection } from './serverHealth';

declare global {
  interface Window {
    __kestrixOllama?: unknown;
  }
}

if (typeof window !== 'undefined' && typeof navigator !== 'undefined' && navigator.webdriver === true) {
  window.__kestrixOllama = {
    service: OllamaService.getInstance(),
    registry: DownloadTaskRegistry.getInstance(),
    testConnection,
    checkServersHealth,
  };
}
