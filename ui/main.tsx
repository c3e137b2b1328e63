import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { markFirstRender } from './firstRender';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App onFirstRender={markFirstRender} />
  </StrictMode>,
);
