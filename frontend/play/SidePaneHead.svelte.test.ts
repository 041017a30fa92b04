// The side pane's head: the match's status once it has begun, and the settings
// button, whose pressed state is the screen's own (held in runes here, as the
// screen holds it).
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, expect, test, vi } from 'vitest';
import { initialState, positionOf, type MatchState, type PlaySession } from './session';
import SidePaneHead from './SidePaneHead.svelte';
import { localMatch } from './testing/localMatch';

afterEach(cleanup);

class Screen {
  settingsOpen = $state(false);
  readonly session = { endSession: vi.fn() };
  readonly container: HTMLElement;

  constructor(s: MatchState) {
    const screen = this;
    this.container = render(SidePaneHead, {
      props: {
        s,
        boardPosition: positionOf(s),
        session: this.session as unknown as Pick<PlaySession, 'endSession'>,
        get settingsOpen() {
          return screen.settingsOpen;
        },
        set settingsOpen(open: boolean) {
          screen.settingsOpen = open;
        },
      },
    }).container;
  }

  status = () => this.container.querySelector('[data-testid="match-status"]')?.textContent?.trim() ?? null;
  button = (name: string) =>
    [...this.container.querySelectorAll('button')].find(
      (b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name,
    );
}

const withPosition = (s: MatchState, over: Partial<ReturnType<typeof positionOf>>): MatchState => ({
  ...s,
  session: { ...s.session, position: { ...s.session.position, ...over } },
});

test.each<[string, (match: MatchState) => MatchState, string | null, boolean]>([
  ['before the opening roll: no status', () => initialState(), null, false],
  ['a match game: no way to end it', (s) => s, '', false],
  ['the Crawford game says so', (s) => withPosition(s, { crawford: true }), 'Crawford', false],
  ['a money session may be ended', (s) => withPosition(s, { matchLength: 0 }), 'End session', true],
  [
    'an ended money session may not',
    (s) => ({ ...withPosition(s, { matchLength: 0 }), endedUtc: '2026-01-01T00:00:00Z' }),
    '',
    false,
  ],
])('%s', async (_name, state, status, endable) => {
  const screen = new Screen(state((await localMatch()).state));
  expect(screen.status()).toBe(status);
  const end = screen.button('End session');
  expect(end !== undefined).toBe(endable);
  if (end) {
    await fireEvent.click(end);
    expect(screen.session.endSession).toHaveBeenCalledTimes(1);
  }
});

test('the settings button opens and closes the settings, and shows them open', async () => {
  const screen = new Screen((await localMatch()).state);
  const settings = screen.button('Settings')!;
  expect(settings.getAttribute('aria-pressed')).toBe('false');
  await fireEvent.click(settings);
  expect(screen.settingsOpen).toBe(true);
  expect(settings.getAttribute('aria-pressed')).toBe('true');
  screen.settingsOpen = false;
  await tick();
  expect(settings.getAttribute('aria-pressed')).toBe('false');
});
