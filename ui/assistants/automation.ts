// Under WebDriver automation (the end-to-end tests drive the real program
// that way) test scripts can open the agent editor over the page, stored
// through its own agents hook, so the editor is checked in the real window
// before the chat page that owns it exists. A normal window never exposes
// it (`navigator.webdriver` is false there), and nothing of the editor loads
// until a test asks for it.
declare global {
  interface Window {
    __kestrixAssistants?: {
      openAgentEditor: (agentId?: string) => Promise<void>;
      closeAgentEditor: () => Promise<void>;
    };
  }
}

if (typeof window !== 'undefined' && typeof navigator !== 'undefined' && navigator.webdriver === true) {
  window.__kestrixAssistants = {
    openAgentEditor: async (agentId) => (await import('./automationEditor')).openAgentEditor(agentId),
    closeAgentEditor: async () => (await import('./automationEditor')).closeAgentEditor(),
  };
}

export {};
