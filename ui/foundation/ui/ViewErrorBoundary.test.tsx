import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../i18n';
import { ViewErrorBoundary } from './ViewErrorBoundary';

beforeEach(async () => {
  await i18n.changeLanguage('en');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('ViewErrorBoundary', () => {
  it('shows a failing view its error and a Retry that draws it anew; what is outside keeps working', async () => {
    const user = userEvent.setup();
    let fail = true;
    function Flaky() {
      if (fail) throw new Error('cannot read properties of undefined');
      return <p>view content</p>;
    }
    render(
      <>
        <nav>sidebar</nav>
        <ViewErrorBoundary view="dashboard">
          <Flaky />
        </ViewErrorBoundary>
      </>,
    );
    expect(screen.getByText('sidebar')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('This view stopped working');
    expect(screen.getByTestId('view-error-message')).toHaveTextContent('cannot read properties of undefined');
    expect(console.error).toHaveBeenCalledWith('The view "dashboard" failed:', expect.any(Error), expect.anything());
    await user.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByRole('alert')).toBeInTheDocument();
    fail = false;
    await user.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByText('view content')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
