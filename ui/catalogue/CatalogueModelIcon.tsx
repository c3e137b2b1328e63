// The mark shown beside a catalogue entry. A neutral model mark for now;
// the brand icon chooser of the model views replaces it when both meet.
import { Boxes } from 'lucide-react';

export function CatalogueModelIcon({ name, size = 'md' }: { name: string; families?: string[]; size?: 'md' | 'lg' }) {
  const box = size === 'lg' ? 'h-12 w-12' : 'h-9 w-9';
  const icon = size === 'lg' ? 'h-6 w-6' : 'h-[18px] w-[18px]';
  return (
    <span
      aria-hidden
      data-model-icon={name}
      className={`flex ${box} shrink-0 items-center justify-center rounded-lg bg-gray-100 text-gray-600 dark:bg-gray-700/70 dark:text-gray-300`}
    >
      <Boxes className={icon} />
    </span>
  );
}
