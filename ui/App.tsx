// The page's root component: the settings provider around the application
// shell. `onFirstRender` runs once the shell has rendered.
export { AppRoot as App } from './AppRoot';
