// The settings screen as the frame mounts it, with do-nothing callbacks
// unless a test gives its own.
import { render } from '@testing-library/svelte';
import { vi } from 'vitest';
import SettingsScreen from '../SettingsScreen.svelte';

export function openSettingsScreen(props: Record<string, unknown> = {}) {
  return render(SettingsScreen, {
    engines: [],
    enginesError: null,
    diceStyle: 'Numbers',
    onDiceStyle: vi.fn(),
    moveArrows: true,
    onMoveArrows: vi.fn(),
    onEnginesChanged: vi.fn(),
    onAccountChanged: vi.fn(),
    ...props,
  });
}
