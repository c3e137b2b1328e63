// A message whose rendering fails shows its raw text; the other messages and
// the list go on working.
import { render, screen, within } from '@testing-library/react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../db';
import { freshPlatform } from '../test/harness';
import { MessageList } from './MessageList';

vi.mock('./MarkdownRenderer', () => ({
  MarkdownRenderer: ({ content }: { content: string }) => {
    if (content.includes('BOOM')) throw new RangeError('Maximum call stack size exceeded');
    return <p>{content}</p>;
  },
}));

describe('a message that fails to render', () => {
  it('shows its raw text while the other messages render and new ones arrive', async () => {
    freshPlatform();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const list = (messages: ChatMessage[]) => (
      <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 100 }}>
        <MessageList
          selectedModel={null}
          messages={messages}
          isLoading={false}
          onViewFile={vi.fn()}
          regenerateMessage={vi.fn()}
          editAndResendMessage={vi.fn()}
        />
      </VirtuosoMockContext.Provider>
    );
    const first: ChatMessage[] = [
      { id: 'u1', role: 'user', content: 'first' },
      { id: 'a1', role: 'assistant', content: '> BOOM <think>' },
    ];
    const view = render(list(first));
    const raw = await screen.findByTestId('message-raw');
    expect(raw).toHaveTextContent('> BOOM <think>');
    view.rerender(list([...first, { id: 'u2', role: 'user', content: 'next' }, { id: 'a2', role: 'assistant', content: 'fine answer' }]));
    const answers = await screen.findAllByTestId('message-assistant');
    expect(answers).toHaveLength(2);
    expect(await within(answers[1]).findByText('fine answer')).toBeInTheDocument();
    expect(screen.getAllByTestId('message-raw')).toHaveLength(1);
  });
});
