// Each message renders inside its own error boundary: whatever a message's
// text makes the renderer throw, that message falls back to its raw text and
// the rest of the chat goes on working. A streaming answer that failed stays
// as text while it grows (it would fail again); a message whose text is
// replaced (a regenerated answer) is rendered in full again.
import { Component, type ReactNode } from 'react';

interface Props {
  /** The message's raw text, shown when rendering it fails. */
  content: string;
  children: ReactNode;
}

interface State {
  /** The text that failed to render, or null. */
  failed: string | null;
}

export class MessageBoundary extends Component<Props, State> {
  state: State = { failed: null };

  static getDerivedStateFromError(): Partial<State> {
    // componentDidCatch notes which text failed.
    return { failed: '' };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (state.failed && !props.content.startsWith(state.failed)) return { failed: null };
    return null;
  }

  componentDidCatch(error: unknown): void {
    console.error('Failed to render a message; showing its text:', error);
    this.setState({ failed: this.props.content });
  }

  render() {
    if (this.state.failed === null) return this.props.children;
    return (
      <div data-testid="message-raw" className="whitespace-pre-wrap break-words">
        {this.props.content}
      </div>
    );
  }
}
