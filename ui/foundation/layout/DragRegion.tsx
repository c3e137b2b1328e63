// An empty strip by which the user drags the window (macOS only).
export function DragRegion() {
  return <div data-drag-region className="h-10 shrink-0 select-none" />;
}
