// The settings screen as the frame mounts it, with do-nothing callbacks
// unless a test gives its own, over the test's scripted host.
import { render } from '@testing-library/svelte';
import { vi } from 'vitest';
import { hostContext } from '../../host';
import type { ScriptedHost } from '../../host/testing/scriptedHost';
import SettingsScreen from '../SettingsScreen.svelte';

/** The reads the engines manager starts whenever the screen opens. */
export const ENGINES_READS = ['list_installed_engines', 'engines_directory', 'engine_source', 'fetch_engine_catalogue'];

/** Opens the screen; unless asked to keep them, the engines manager's opening reads are left out of the calls. */
export function openSettingsScreen(host: ScriptedHost, props: Record<string, unknown> = {}, keepEngineReads = false) {
  const screen = render(SettingsScreen, {
    props: {
      engines: [],
      enginesError: null,
      diceStyle: 'Numbers',
      onDiceStyle: vi.fn(),
      moveArrows: true,
      onMoveArrows: vi.fn(),
      onEnginesChanged: vi.fn(),
      onAccountChanged: vi.fn(),
      ...props,
    },
    context: hostContext(host),
  });
  if (!keepEngineReads) {
    const kept = host.calls.filter((c) => !ENGINES_READS.includes(c.command));
    host.calls.splice(0, host.calls.length, ...kept);
  }
  return screen;
}
