import './scriptStart';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { getBatchCachedModelCapabilities, setCachedModelCapabilities } from './db/modelCache';
import { installPageGuards } from './foundation/pageGuards';
import { holdCallsUntilFirstFrame, isShellPresent } from './platform';
import { markFirstRender, markScriptEnd } from './firstRender';
import { setCapabilityCache } from './ollama/capabilityCache';
import './index.css';

installPageGuards();
// The first frame shows the shell at once; what it loads arrives after it.
if (isShellPresent()) holdCallsUntilFirstFrame();
// Model capabilities are cached in the local database by model digest.
setCapabilityCache({ getBatchCachedModelCapabilities, setCachedModelCapabilities });
markScriptEnd();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App onFirstRender={markFirstRender} />
  </StrictMode>,
);
