// The message list and thinking block: rows by role, the typing indicator,
// thinking state, and the actions' rules (regenerate from a user row, edit
// and resend with the message's attachments).
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../db';
import type { LocalModel } from '../ollama/types';
import { freshPlatform } from '../test/harness';
import { MessageList, type MessageListProps } from './MessageList';
import { formatThinkingTime, ThinkingBlock } from './ThinkingBlock';

const model = { name: 'qwen3:8b', model: 'qwen3:8b', details: { families: ['qwen3'] } } as unknown as LocalModel;
const file = '<file_attachment name="a.txt" size="3" type="text/plain">\n abc \n</file_attachment>';

function renderList(messages: ChatMessage[], over: Partial<MessageListProps> = {}) {
  freshPlatform();
  const props: MessageListProps = {
    selectedModel: model,
    messages,
    isLoading: false,
    onViewFile: vi.fn(),
    regenerateMessage: vi.fn(),
    editAndResendMessage: vi.fn(),
    ...over,
  };
  const view = render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 100 }}>
      <MessageList {...props} />
    </VirtuosoMockContext.Provider>,
  );
  return { props, view };
}

afterEach(() => vi.useRealTimers());

describe('MessageList', () => {
  it('shows the empty states with and without a model', () => {
    renderList([]);
    expect(screen.getByText('Ready to Chat')).toBeInTheDocument();
    renderList([], { selectedModel: null });
    expect(screen.getByText('Select a Model')).toBeInTheDocument();
  });

  it("renders user files as cards and text as plain text; a blank streaming reply is a typing indicator", async () => {
    const { props } = renderList(
      [
        { id: 'u', role: 'user', content: `**not markdown**\n\n${file}`, images: ['aW1n'] },
        { id: 'a', role: 'assistant', content: '' },
      ],
      { isLoading: true },
    );
    const user = await screen.findByTestId("message-user");
    expect(within(user).getByText('**not markdown**')).toBeInTheDocument();
    expect(within(user).getByAltText('Image 1')).toHaveAttribute('src', 'data:image/jpeg;base64,aW1n');
    fireEvent.click(within(user).getByText('a.txt'));
    expect(props.onViewFile).toHaveBeenCalledWith({ fileName: 'a.txt', fileType: 'text/plain', fileContent: 'abc' });
    expect(screen.getByTestId('typing-indicator')).toBeInTheDocument();
  });

  it('regenerates from a user row only when an assistant row follows', async () => {
    const { props } = renderList([
      { id: 'u1', role: 'user', content: 'one' },
      { id: 'a1', role: 'assistant', content: 'reply' },
      { id: 'u2', role: 'user', content: 'two' },
    ]);
    const regen = await screen.findAllByTestId('message-regenerate');
    fireEvent.click(regen[2]);
    expect(props.regenerateMessage).not.toHaveBeenCalled();
    fireEvent.click(regen[0]);
    expect(props.regenerateMessage).toHaveBeenCalledWith(1);
  });

  it('edit puts the text without attachments in the editor and resends with the files and images', async () => {
    const { props } = renderList([
      { id: 'u', role: 'user', content: `question\n\n${file}`, images: ['aW1n'] },
      { id: 'a', role: 'assistant', content: 'answer' },
    ]);
    fireEvent.click(await screen.findByTestId('message-edit'));
    const editor = screen.getByTestId('message-editor').querySelector('textarea')!;
    expect(editor.value).toBe('question');
    // The attachments that will be sent again stay in view while editing.
    const row = screen.getByTestId('message-user');
    expect(row.querySelectorAll('img')).toHaveLength(1);
    expect(row).toHaveTextContent('a.txt');
    fireEvent.change(editor, { target: { value: '   ' } });
    fireEvent.keyDown(editor, { key: 'Enter' });
    expect(props.editAndResendMessage).not.toHaveBeenCalled();
    fireEvent.change(editor, { target: { value: ' better question ' } });
    fireEvent.keyDown(editor, { key: 'Enter' });
    expect(props.editAndResendMessage).toHaveBeenCalledWith(0, 'better question', ['aW1n'], [
      expect.objectContaining({ id: expect.stringMatching(/^\d+-[0-9a-z]{9}$/), fileName: 'a.txt', content: 'abc' }),
    ]);
    expect(screen.queryByTestId('message-editor')).toBeNull();
  });

  it('shows a stop marker after a closed thinking section, outside it', async () => {
    renderList([
      { id: 'u', role: 'user', content: 'q' },
      { id: 'a', role: 'assistant', content: '<think>pondering</think>\n\n*Generation stopped by user*' },
    ]);
    const block = await screen.findByTestId('thinking-block');
    expect(block).toHaveAttribute('data-complete', 'true');
    expect(within(block).queryByText(/Generation stopped/)).toBeNull();
    expect(screen.getByTestId('message-assistant')).toHaveTextContent('Generation stopped by user');
  });
});

describe('ThinkingBlock', () => {
  it.each([
    [12, '12s'],
    [65, '1m 5s'],
  ])('formats %is as %s', (s, text) => expect(formatThinkingTime(s)).toBe(text));

  it('runs a timer while thinking, then reads "Thinking completed" and closes after 500 ms', () => {
    vi.useFakeTimers();
    const { rerender } = render(<ThinkingBlock content="hmm" isComplete={false} />);
    expect(screen.getByTestId('thinking-title')).toHaveTextContent('Thinking...');
    act(() => void vi.advanceTimersByTime(3000));
    expect(screen.getByTestId('thinking-time')).toHaveTextContent('3s');
    rerender(<ThinkingBlock content="hmm" isComplete />);
    expect(screen.getByTestId('thinking-title')).toHaveTextContent('Thinking completed');
    expect(screen.getByText('hmm')).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(500));
    expect(screen.queryByText('hmm')).toBeNull();
    act(() => void vi.advanceTimersByTime(5000));
    expect(screen.getByTestId('thinking-time')).toHaveTextContent('3s');
  });
});
