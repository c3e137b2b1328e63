// Control of the window this page runs in.
import { invoke, listen, type UnlistenFn } from './core';

export interface PhysicalSize {
  width: number;
  height: number;
}

export class AppWindow {
  constructor(readonly label: string) {}
  minimize = () => invoke<void>('plugin:window|minimize', { label: this.label });
  maximize = () => invoke<void>('plugin:window|maximize', { label: this.label });
  toggleMaximize = () => invoke<void>('plugin:window|toggle_maximize', { label: this.label });
  /** A close request: the program's close rule may hide the window instead. */
  close = () => invoke<void>('plugin:window|close', { label: this.label });
  show = () => invoke<void>('plugin:window|show', { label: this.label });
  setFocus = () => invoke<void>('plugin:window|set_focus', { label: this.label });
  isMaximized = () => invoke<boolean>('plugin:window|is_maximized', { label: this.label });
  isMinimized = () => invoke<boolean>('plugin:window|is_minimized', { label: this.label });
  isVisible = () => invoke<boolean>('plugin:window|is_visible', { label: this.label });
  isFocused = () => invoke<boolean>('plugin:window|is_focused', { label: this.label });
  startDragging = () => invoke<void>('plugin:window|start_dragging', { label: this.label });
  innerSize = () => invoke<PhysicalSize>('plugin:window|inner_size', { label: this.label });
  /** Calls back with the new inner size whenever the window is resized. */
  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn> {
    return listen<PhysicalSize>(`window-resized:${this.label}`, (e) => handler(e.payload));
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow('main');
}
