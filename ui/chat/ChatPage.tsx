// The chat page (its content comes with the chat work). The shell keeps it
// mounted for the page's lifetime and only hides it, so replies can keep
// streaming while other views are shown.
import { useEffect } from 'react';
import { initDatabase } from '../db';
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
  // The chat opens "chat.db" when it mounts, which is at page start since
  // the page stays mounted; the first call creates and migrates it.
  useEffect(() => {
    initDatabase().catch((e) => console.error('Failed to initialize database:', e));
  }, []);
  return <ViewPlaceholder testId="view-chat" title={t('nav.chat')} />;
}
