import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { getBatchCachedModelCapabilities, setCachedModelCapabilities } from './db';
import { installPageGuards } from './foundation/pageGuards';
import { markFirstRender } from './firstRender';
import { setCapabilityCache } from './ollama/capabilityCache';
import './index.css';

installPageGuards();
// Model capabilities are cached in the local database by model digest.
setCapabilityCache({ getBatchCachedModelCapabilities, setCachedModelCapabilities });

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App onFirstRender={markFirstRender} />
  </StrictMode>,
);
