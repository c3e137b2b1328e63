// The online model catalogue (its content comes with the catalogue work).
import { useTranslation } from '../foundation/i18n';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export function OnlineModelsView(_props: { onModelSelect: (name: string) => void }) {
  const { t } = useTranslation();
  return <ViewPlaceholder testId="view-onlineModels" title={t('models.online.title')} />;
}
