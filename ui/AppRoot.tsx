// The root of the page: the settings provider around the application shell.
import { useLayoutEffect } from 'react';
import { AppShell } from './AppShell';
import { ConfigProvider } from './foundation/config/ConfigProvider';
import { markRenderStart } from './firstRender';

export function AppRoot({ onFirstRender }: { onFirstRender?: () => void }) {
  markRenderStart();
  // Before the browser paints the committed shell, so the mark's frame is
  // the first one that shows it.
  useLayoutEffect(() => {
    onFirstRender?.();
  }, [onFirstRender]);
  return (
    <ConfigProvider>
      <AppShell />
    </ConfigProvider>
  );
}
