// The frame of a view whose content has not been built yet: a header strip
// that drags the window, with the view's title.
import type { ReactNode } from 'react';

export function ViewPlaceholder({ title, testId, children }: { title: string; testId: string; children?: ReactNode }) {
  return (
    <section data-testid={testId} className="flex h-full flex-col">
      <header data-drag-region className="flex h-[60px] shrink-0 items-center px-6">
        <h1 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{title}</h1>
      </header>
      <div className="flex-1 px-6 pb-6">{children}</div>
    </section>
  );
}
