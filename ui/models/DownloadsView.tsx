// The downloads page (its content comes with the model management work).
import { useTranslation } from '../foundation/i18n';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export function DownloadsView() {
  const { t } = useTranslation();
  return <ViewPlaceholder testId="view-downloads" title={t('downloads.title')} />;
}
