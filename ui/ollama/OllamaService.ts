// The Ollama service, as far as the application shell needs it so far: the
// shell points it at the selected server. The Ollama client, model lists,
// pulls and chat streaming come with the Ollama access work, which fills in
// this class behind the same `getInstance()` and `updateHost`.
export interface OllamaHost {
  url: string;
  username?: string;
  password?: string;
}

export class OllamaService {
  private static instance: OllamaService | null = null;
  private host: OllamaHost | null = null;

  static getInstance(): OllamaService {
    OllamaService.instance ??= new OllamaService();
    return OllamaService.instance;
  }

  /** Points the service at a server; later requests go there, with Basic authentication when both credentials are set. */
  updateHost(url: string, username?: string, password?: string): void {
    this.host = { url, username, password };
  }

  /** The server the service talks to, or null before the shell has chosen one. */
  getHost(): OllamaHost | null {
    return this.host;
  }
}
