// The root of the page: the settings provider around the application shell.
import { useEffect, useLayoutEffect } from 'react';
import { AppShell } from './AppShell';
import { ConfigProvider } from './foundation/config/ConfigProvider';
import { markEffectsDone, markRenderStart } from './firstRender';

export function AppRoot({ onFirstRender }: { onFirstRender?: () => void }) {
  markRenderStart();
  // Before the browser paints the committed shell, so the mark's frame is
  // the first one that shows it.
  useLayoutEffect(() => {
    onFirstRender?.();
  }, [onFirstRender]);
  useEffect(markEffectsDone, []);
  return (
    <ConfigProvider>
      <AppShell />
    </ConfigProvider>
  );
}
