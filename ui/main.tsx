import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installPageGuards } from './foundation/pageGuards';
import { markFirstRender } from './firstRender';
import './index.css';

installPageGuards();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App onFirstRender={markFirstRender} />
  </StrictMode>,
);
