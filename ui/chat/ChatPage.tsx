// The chat page (its content comes with the chat work). The shell keeps it
// mounted for the page's lifetime and only hides it, so replies can keep
// streaming while other views are shown.
import { useTranslation } from '../foundation/i18n';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export interface ChatPageProps {
  isActive: boolean;
  onLoadingChange: (loading: boolean) => void;
  initialModelOverride: string | null;
  onClearInitialOverride: () => void;
}

export function ChatPage(_props: ChatPageProps) {
  const { t } = useTranslation();
  return <ViewPlaceholder testId="view-chat" title={t('nav.chat')} />;
}
