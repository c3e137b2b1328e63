// Whether a growing text holds a tag, found without reading the text again:
// each appended piece is checked together with the few characters before it
// that could start the tag, so a tag split across pieces is still found and
// the work per piece is proportional to the piece.

export class TagWatch {
  /** The text so far holds the tag. */
  seen = false;
  private tail = '';

  constructor(private readonly tag: string) {}

  /** Starts again for a text that now reads `text`. */
  reset(text = ''): void {
    this.seen = text.includes(this.tag);
    this.tail = this.seen ? '' : text.slice(-(this.tag.length - 1));
  }

  /** Notes a piece appended to the text. */
  add(piece: string): void {
    if (this.seen) return;
    const joined = this.tail + piece;
    this.seen = joined.includes(this.tag);
    this.tail = this.seen ? '' : joined.slice(-(this.tag.length - 1));
  }
}
