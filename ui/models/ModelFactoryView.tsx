// The model factory (its content comes with the model management work).
import { useTranslation } from '../foundation/i18n';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export function ModelFactoryView() {
  const { t } = useTranslation();
  return <ViewPlaceholder testId="view-modelFactory" title={t('modelFactory.title')} />;
}
