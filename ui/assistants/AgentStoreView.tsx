// The agent store (its content comes with the assistants work).
import { useTranslation } from '../foundation/i18n';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export function AgentStoreView(_props: { onChatWithAgent: (agentId: string) => void }) {
  const { t } = useTranslation();
  return <ViewPlaceholder testId="view-agents" title={t('agentStore.title')} />;
}
