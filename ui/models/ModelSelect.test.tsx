import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { LocalModel } from '../ollama/types';
import { ModelSelect, type ModelSelectProps } from './ModelSelect';

const model = (name: string, extra: Partial<LocalModel> = {}): LocalModel => ({
  name,
  model: `${name}-id`,
  modified_at: '2025-01-01T00:00:00Z',
  size: 4_661_224_676,
  digest: 'd',
  details: { families: ['llama'], quantization_level: 'Q4_K_M' },
  ...extra,
});

const MODELS = [model('alpha'), model('beta'), model('gamma')];

function setup(props: Partial<ModelSelectProps> = {}) {
  const onChange = vi.fn();
  const user = userEvent.setup();
  render(
    <div>
      <span data-testid="outside">outside</span>
      <ModelSelect models={MODELS} value={null} onChange={onChange} {...props} />
    </div>,
  );
  return { onChange, user, trigger: screen.getByRole('button') };
}

const highlighted = () =>
  screen.getAllByRole('option').findIndex((o) => o.className.includes('bg-gray-100'));
const optionTexts = () => screen.getAllByRole('option').map((o) => o.textContent);

describe('ModelSelect', () => {
  it('cycles the highlight over the none row and the models, and Enter on the none row chooses null', async () => {
    const { user, trigger, onChange } = setup({ allowNone: true, value: 'beta-id' });
    await user.click(trigger);
    expect(screen.getByPlaceholderText('Search models...')).toHaveFocus();
    const seen: number[] = [];
    for (let i = 0; i < 5; i++) {
      await user.keyboard('{ArrowDown}');
      seen.push(highlighted());
    }
    expect(seen).toEqual([0, 1, 2, 3, 0]);
    await user.keyboard('{Enter}');
    expect(onChange).toHaveBeenCalledWith(null);
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });

  it('ArrowUp from nothing goes to the second-to-last row; Enter with nothing highlighted closes without a choice', async () => {
    const { user, trigger, onChange } = setup();
    await user.click(trigger);
    await user.keyboard('{ArrowUp}');
    expect(highlighted()).toBe(1);
    await user.keyboard('{ArrowUp}{ArrowUp}');
    expect(highlighted()).toBe(2);
    await user.click(trigger);
    await user.click(trigger);
    await user.keyboard('{Enter}');
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });

  it('hides the none row while searching, so rows count from the first model, and passes the identifier', async () => {
    const { user, trigger, onChange } = setup({ allowNone: true });
    await user.click(trigger);
    await user.keyboard('A');
    expect(optionTexts().map((t) => t?.split('4.3')[0])).toEqual(['alpha', 'beta', 'gamma']);
    await user.keyboard('lP');
    expect(optionTexts()).toHaveLength(1);
    await user.keyboard('{ArrowDown}{Enter}');
    expect(onChange).toHaveBeenCalledWith('alpha-id');
  });

  it('shows "No models found" for a search without matches, where Escape does nothing but a press outside closes', async () => {
    const { user, trigger } = setup({ allowNone: true });
    await user.click(trigger);
    await user.keyboard('zzz');
    expect(screen.getByText('No models found')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByTestId('outside'));
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
    await user.click(trigger);
    expect(screen.getByPlaceholderText('Search models...')).toHaveValue('');
  });

  it('shows "No models available" below the none row when there are no models', async () => {
    const { user, trigger } = setup({ models: [], allowNone: true, noneLabel: 'Nothing' });
    await user.click(trigger);
    expect(optionTexts()).toEqual(['Nothing']);
    expect(screen.getByText('No models available')).toBeInTheDocument();
  });

  it('with excludeCloudModels hides a cloud model from the list but still shows it chosen; names as values', async () => {
    const cloud = model('cloudy', { remote_model: 'cloudy' });
    const { user, trigger, onChange } = setup({
      models: [...MODELS, cloud],
      value: 'cloudy',
      useNameAsValue: true,
      excludeCloudModels: true,
    });
    expect(screen.getByTestId('model-select-label')).toHaveTextContent('cloudy');
    expect(trigger).toHaveTextContent('4.3 GB • Q4_K_M');
    await user.click(trigger);
    expect(optionTexts().some((t) => t?.startsWith('cloudy'))).toBe(false);
    await user.click(screen.getByText('gamma'));
    expect(onChange).toHaveBeenCalledWith('gamma');
  });

  it('shows the placeholder, else the fallback, for a value that matches no model, and a disabled trigger does not open', async () => {
    const { unmount } = render(<ModelSelect models={MODELS} value="nope" onChange={() => {}} placeholder="Pick one" />);
    expect(screen.getByTestId('model-select-label')).toHaveTextContent('Pick one');
    unmount();
    const user = userEvent.setup();
    render(<ModelSelect models={MODELS} value="nope" onChange={() => {}} disabled />);
    expect(screen.getByTestId('model-select-label')).toHaveTextContent('Select a model...');
    await user.click(screen.getByRole('button'));
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });

  it('marks the chosen row, and a controlling parent sees the new choice in the trigger', async () => {
    function Parent() {
      const [value, setValue] = useState<string | null>('alpha-id');
      return <ModelSelect models={MODELS} value={value} onChange={setValue} />;
    }
    const user = userEvent.setup();
    render(<Parent />);
    await user.click(screen.getByRole('button'));
    expect(screen.getAllByRole('option').map((o) => o.getAttribute('aria-selected'))).toEqual(['true', 'false', 'false']);
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}{Enter}');
    expect(screen.getByTestId('model-select-label')).toHaveTextContent('gamma');
  });
});
