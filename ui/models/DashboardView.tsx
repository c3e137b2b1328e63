// The dashboard (its content comes with the model management work).
import { useTranslation } from '../foundation/i18n';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export function DashboardView(_props: { onChat: (model: { model: string }) => void; onViewModelDetail: (name: string) => void }) {
  const { t } = useTranslation();
  return <ViewPlaceholder testId="view-dashboard" title={t('nav.dashboard')} />;
}
