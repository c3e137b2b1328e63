// The category pills of the agent store: "all" first, then one per
// category; they wrap onto more lines, so every one is in view at any width.
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';

export interface AgentCategoryTabsProps {
  categories: readonly string[];
  activeCategory: string;
  onCategoryChange: (category: string) => void;
}

export function AgentCategoryTabs({ categories, activeCategory, onCategoryChange }: AgentCategoryTabsProps) {
  const { t } = useTranslation();
  const pills = [{ id: 'all', label: t('agentStore.categoryAll') }].concat(
    categories.map((id) => ({ id, label: t(`agentStore.categories.${id}`, { defaultValue: id }) })),
  );
  return (
    <div role="tablist" data-testid="agent-category-tabs" className="flex flex-wrap gap-2 px-6 py-3">
      {pills.map(({ id, label }) => {
        const active = id === activeCategory;
        return (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={active}
            data-category={id}
            onClick={() => onCategoryChange(id)}
            className={joinClassNames(
              'shrink-0 rounded-full px-3 py-1 text-xs font-medium whitespace-nowrap transition-colors',
              active
                ? 'bg-blue-600 text-white'
                : 'bg-white text-gray-600 ring-1 ring-gray-200 hover:bg-gray-100 dark:bg-[#1c1c1f] dark:text-gray-300 dark:ring-gray-800 dark:hover:bg-gray-800',
            )}
          >
            {label}
          </button>
        );
      })}
    </div>
  );
}
