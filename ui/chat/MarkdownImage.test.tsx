import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { freshPlatform } from '../test/harness';
import { MarkdownRenderer } from './MarkdownRenderer';

describe('images in Markdown', () => {
  it.each([
    // markdown, alt shown, address shown, address opened on click
    ['![a cat](https://evil.example/cat.png?q=secret)', 'a cat', 'https://evil.example/cat.png?q=secret', 'https://evil.example/cat.png?q=secret'],
    ['![](HTTP://Evil.Example/x.png)', 'Image', 'HTTP://Evil.Example/x.png', 'http://evil.example/x.png'],
    // Relative to the scheme: another host of the page's own scheme, never fetched, nothing to open.
    ['![p](//evil.example/z.png)', 'p', '//evil.example/z.png', null],
    // Only web addresses go to the desktop: never a mail with its subject and body.
    ['![m](mailto:a@b.example?subject=hi&body=secret)', 'm', 'mailto:a@b.example?subject=hi&body=secret', null],
  ])('%s shows as a placeholder that loads nothing', (md, alt, address, opened) => {
    const platform = freshPlatform();
    const { container } = render(<MarkdownRenderer content={md} />);
    expect(container.querySelector('img')).toBeNull();
    const placeholder = screen.getByTestId('remote-image');
    expect(placeholder).toHaveTextContent(alt);
    expect(screen.getByTestId('remote-image-address')).toHaveTextContent(address);
    fireEvent.click(placeholder);
    expect(platform.openedUrls).toEqual(opened ? [opened] : []);
  });

  it("opens the image's own address when it sits inside a link, and the page never navigates", () => {
    const platform = freshPlatform();
    render(<MarkdownRenderer content="[![logo](https://img.example/l.png)](https://site.example/)" />);
    const notPrevented = fireEvent.click(screen.getByTestId('remote-image'));
    expect(notPrevented).toBe(false);
    expect(platform.openedUrls).toEqual(['https://img.example/l.png']);
  });

  it('draws an image of the page itself', () => {
    freshPlatform();
    const { container } = render(<MarkdownRenderer content="![icon](/app-icon.png)" />);
    expect(container.querySelector('img')).toHaveAttribute('src', '/app-icon.png');
    expect(screen.queryByTestId('remote-image')).toBeNull();
  });
});
