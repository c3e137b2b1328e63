// A catalogue model's page (its content comes with the catalogue work).
import { useTranslation } from '../foundation/i18n';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export function ModelDetailView({ modelName, onGoBack }: { modelName: string | null; onGoBack: () => void }) {
  const { t } = useTranslation();
  return (
    <ViewPlaceholder testId="view-modelDetail" title={modelName ?? ''}>
      <button type="button" onClick={onGoBack} className="text-sm text-blue-600 hover:underline dark:text-blue-400">
        {t('navigation.backToModels')}
      </button>
    </ViewPlaceholder>
  );
}
