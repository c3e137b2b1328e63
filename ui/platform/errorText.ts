// The text of anything thrown: an Error's message, a text as it is (the
// bridge rejects with plain texts), anything else in its text form.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  // Errors from another realm (a DOMException, say) are no instance of this one's Error.
  if (e !== null && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}
