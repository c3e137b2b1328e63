// The root of the page: the settings provider around the application shell.
import { useEffect } from 'react';
import { AppShell } from './AppShell';
import { ConfigProvider } from './foundation/config/ConfigProvider';

export function AppRoot({ onFirstRender }: { onFirstRender?: () => void }) {
  useEffect(() => {
    onFirstRender?.();
  }, [onFirstRender]);
  return (
    <ConfigProvider>
      <AppShell />
    </ConfigProvider>
  );
}
