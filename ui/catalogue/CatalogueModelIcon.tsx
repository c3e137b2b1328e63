// The mark shown beside a catalogue entry: the model's brand mark (or the
// generic package icon) in a rounded tile.
import { getModelIcon } from '../models/modelIcons';

export function CatalogueModelIcon({ name, families = [], size = 'md' }: { name: string; families?: string[]; size?: 'md' | 'lg' }) {
  const box = size === 'lg' ? 'h-12 w-12' : 'h-9 w-9';
  const Icon = getModelIcon(name, families);
  return (
    <span
      aria-hidden
      data-model-icon={name}
      className={`flex ${box} shrink-0 items-center justify-center rounded-lg bg-gray-100 text-gray-600 dark:bg-gray-700/70 dark:text-gray-300`}
    >
      <Icon size={size === 'lg' ? 24 : 18} />
    </span>
  );
}
