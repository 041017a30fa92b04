// The settings screen as the frame mounts it, with do-nothing callbacks
// unless a test gives its own.
import { render } from '@testing-library/svelte';
import { vi } from 'vitest';
import SettingsScreen from '../SettingsScreen.svelte';
import { scriptedHost } from './scriptedHost';

/** The reads the engines manager starts whenever the screen opens. */
export const ENGINES_READS = ['list_installed_engines', 'engines_directory', 'engine_source', 'fetch_engine_catalogue'];

/** Opens the screen; unless asked to keep them, the engines manager's opening reads are left out of the calls. */
export function openSettingsScreen(props: Record<string, unknown> = {}, keepEngineReads = false) {
  const screen = render(SettingsScreen, {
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
  if (!keepEngineReads) {
    const kept = scriptedHost.calls.filter((c) => !ENGINES_READS.includes(c.command));
    scriptedHost.calls.splice(0, scriptedHost.calls.length, ...kept);
  }
  return screen;
}
