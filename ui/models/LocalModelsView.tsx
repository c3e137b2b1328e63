// The installed models (their list comes with the model management work).
import { useTranslation } from '../foundation/i18n';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export function LocalModelsView(_props: { onChat: (model: { model: string }) => void }) {
  const { t } = useTranslation();
  return <ViewPlaceholder testId="view-localModels" title={t('models.installed.title')} />;
}
