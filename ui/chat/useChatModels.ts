// The installed models the chat offers, most recently used first. Read
// again when the server changes, when the chat view is shown and when a
// reply ends (which moves its model to the front). Nothing is asked before
// the chat is first shown, so start-up never waits on the server.
import { useEffect, useRef, useState } from 'react';
import { getAllModelUsageTimes } from '../db';
import { ollamaService } from '../ollama/OllamaService';
import type { LocalModel } from '../ollama/types';

export function sortByRecentUse(models: LocalModel[], usedAt: Record<string, string>): LocalModel[] {
  const time = (m: LocalModel) => (usedAt[m.model] ? Date.parse(usedAt[m.model]) : 0);
  return [...models].sort((a, b) => time(b) - time(a));
}

export function useChatModels(serverId: string, servers: unknown, chatShown: boolean, chatLoading: boolean): LocalModel[] {
  const [models, setModels] = useState<LocalModel[]>([]);
  const shownOnce = useRef(false);
  if (chatShown) shownOnce.current = true;
  useEffect(() => {
    if (chatLoading || !shownOnce.current) return;
    let live = true;
    void (async () => {
      try {
        const [list, usedAt] = await Promise.all([ollamaService.getLocalModels(), getAllModelUsageTimes()]);
        if (live) setModels(sortByRecentUse(list, usedAt));
      } catch (e) {
        console.error('Failed to load local models:', e);
      }
    })();
    return () => {
      live = false;
    };
  }, [serverId, servers, chatShown, chatLoading]);
  return models;
}
