// The root of the page: the settings provider around the application shell.
import { useLayoutEffect } from 'react';
import { AppShell } from './AppShell';
import { ConfigProvider } from './foundation/config/ConfigProvider';

export function AppRoot({ onFirstRender }: { onFirstRender?: () => void }) {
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
