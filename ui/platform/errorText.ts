// The text of anything thrown: an Error's message, a text as it is (the
// bridge rejects with plain texts), anything else in its text form.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
