// The agent editor in a root of its own, for end-to-end tests only (see
// automation.ts): it saves the way its owner does, through `addAgent` for a
// new agent and `editAgent` for an existing one, then `refreshAgents`.
import { createRoot, type Root } from 'react-dom/client';
import { useEffect, useState } from 'react';
import { OllamaService } from '../ollama/OllamaService';
import type { LocalModel } from '../ollama/types';
import { AgentEditorModal } from './AgentEditorModal';
import { useAgents } from './useAgents';

let root: Root | null = null;

function EditorHarness({ agentId, onDone }: { agentId?: string; onDone: () => void }) {
  const { agents, isLoading, addAgent, editAgent, refreshAgents } = useAgents();
  const [models, setModels] = useState<LocalModel[]>([]);
  // The service may not point at the configured server yet right after
  // start: ask again until a list comes back.
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const load = () =>
      OllamaService.getInstance()
        .getLocalModels()
        .then(
          (list) => {
            if (!live) return;
            setModels(list);
            if (list.length === 0) timer = setTimeout(load, 500);
          },
          () => {
            if (live) timer = setTimeout(load, 500);
          },
        );
    void load();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
  if (isLoading) return null;
  const agent = agentId ? agents.find((a) => a.id === agentId) : undefined;
  return (
    <AgentEditorModal
      isOpen
      agent={agent}
      localModels={models}
      onClose={onDone}
      onSave={async (fields) => {
        if (agent) await editAgent(agent.id, fields);
        else await addAgent(fields);
        await refreshAgents();
      }}
    />
  );
}

export function openAgentEditor(agentId?: string): void {
  closeAgentEditor();
  const host = document.createElement('div');
  host.id = 'automation-agent-editor';
  document.body.appendChild(host);
  root = createRoot(host);
  root.render(<EditorHarness agentId={agentId} onDone={closeAgentEditor} />);
}

export function closeAgentEditor(): void {
  root?.unmount();
  root = null;
  document.getElementById('automation-agent-editor')?.remove();
}
