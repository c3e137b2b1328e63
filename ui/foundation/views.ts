// The views of the application shell.
export type AppView =
  | 'dashboard'
  | 'localModels'
  | 'onlineModels'
  | 'downloads'
  | 'modelDetail'
  | 'agents'
  | 'modelFactory'
  | 'settings'
  | 'chat';

export const APP_VIEWS: readonly AppView[] = [
  'dashboard',
  'localModels',
  'onlineModels',
  'downloads',
  'modelDetail',
  'agents',
  'modelFactory',
  'settings',
  'chat',
];

export function isAppView(value: unknown): value is AppView {
  return typeof value === 'string' && (APP_VIEWS as readonly string[]).includes(value);
}
