// Decoding a fetched HTML page the way a browser would: a byte-order mark
// decides first, then the charset of the Content-Type header, then a charset
// the page declares in its first 1024 bytes, and UTF-8 when none names an
// encoding the decoder knows. Invalid sequences become U+FFFD.

const BOMS: Array<[bytes: number[], encoding: string]> = [
  [[0xef, 0xbb, 0xbf], 'utf-8'],
  [[0xfe, 0xff], 'utf-16be'],
  [[0xff, 0xfe], 'utf-16le'],
];

/** The charset parameter of a Content-Type value, or null. */
export function charsetOf(contentType: string | null | undefined): string | null {
  if (!contentType) return null;
  const match = /;\s*charset\s*=\s*(?:"([^"]*)"|([^;\s]*))/i.exec(contentType);
  const value = (match?.[1] ?? match?.[2] ?? '').trim();
  return value === '' ? null : value;
}

/** A decoder for the label, or null when the label names no encoding the decoder knows. */
function decoderFor(label: string | null): TextDecoder | null {
  if (!label) return null;
  try {
    return new TextDecoder(label.toLowerCase());
  } catch {
    return null;
  }
}

/** The charset a page names in a meta element among its first 1024 bytes, or null. */
function declaredInPage(bytes: Uint8Array): string | null {
  // ASCII-compatible encodings spell the tag the same way; latin1 keeps each byte one character.
  const head = new TextDecoder('latin1').decode(bytes.subarray(0, 1024));
  const meta =
    /<meta\b[^>]*?\bcharset\s*=\s*["']?\s*([A-Za-z0-9_.:-]+)/i.exec(head) ??
    /<meta\b[^>]*?\bcontent\s*=\s*["'][^"']*charset\s*=\s*([A-Za-z0-9_.:-]+)/i.exec(head);
  const label = meta?.[1] ?? null;
  // A page cannot declare itself UTF-16 in text that is readable as ASCII.
  return label && /^utf-16/i.test(label) ? 'utf-8' : label;
}

export function decodeDocumentBytes(bytes: Uint8Array, contentType: string | null | undefined): string {
  for (const [bom, encoding] of BOMS) {
    if (bom.every((b, i) => bytes[i] === b)) return new TextDecoder(encoding).decode(bytes.subarray(bom.length));
  }
  const decoder = decoderFor(charsetOf(contentType)) ?? decoderFor(declaredInPage(bytes)) ?? new TextDecoder('utf-8');
  return decoder.decode(bytes);
}
