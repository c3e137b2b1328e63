import { useEffect, useState } from 'react';
import { app, isShellPresent } from './platform';
import './index.css';

export function App({ onFirstRender }: { onFirstRender?: () => void }) {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    onFirstRender?.();
    if (isShellPresent()) app.getVersion().then(setVersion, () => setVersion(null));
  }, [onFirstRender]);

  return (
    <main className="placeholder" data-drag-region>
      <img src="/app-icon.png" alt="" width={96} height={96} />
      <h1>Kestrix</h1>
      <p>Your Ollama models, on your desktop.</p>
      {version && <p className="version">Version {version}</p>}
    </main>
  );
}
