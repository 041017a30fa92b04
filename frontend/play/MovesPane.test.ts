// The moves pane: which game it shows, and that choosing a game or a turn
// browses to it (and tells the session, whose board then takes no input).
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { afterEach, expect, test, vi } from 'vitest';
import { AnalysisState } from '../analysis';
import { hostContext } from '../host';
import { scriptedHost } from '../host/testing/scriptedHost';
import { live } from './browse';
import { Browsing } from './browsing.svelte';
import MovesPane from './MovesPane.svelte';
import type { MatchState } from './session';
import { localMatch } from './testing/localMatch';
import { playOutGame, playTurn } from './testing/sessionFixture';

afterEach(cleanup);

function pane(s: MatchState) {
  const session = { setBrowsing: vi.fn() };
  const browsed = new Browsing(() => s, session);
  const { container } = render(MovesPane, {
    props: { s, browsed, analysis: new AnalysisState() },
    context: hostContext(scriptedHost()),
  });
  const rows = () => [...container.querySelectorAll<HTMLButtonElement>('[data-testid="move-log"] li button')];
  const games = () => container.querySelector<HTMLSelectElement>('select[aria-label="Game"]');
  return { browsed, session, rows, games };
}

const choose = (select: HTMLSelectElement, value: string) => fireEvent.change(select, { target: { value } });

test('the first game has no game to choose; a turn clicked is browsed to, before its play', async () => {
  const match = await localMatch();
  for (let i = 0; i < 3; i++) await playTurn(match);
  const { browsed, session, rows, games } = pane(match.state);
  expect(games()).toBeNull();
  expect(rows().map((r) => r.title)).toEqual(['You', 'Top', 'You']);
  await fireEvent.click(rows()[1]!);
  expect(browsed.state).toEqual({ pastGame: null, browseIndex: 1, showAfter: false });
  expect(session.setBrowsing).toHaveBeenLastCalledWith(true);
  expect(rows()[1]!.classList.contains('selected')).toBe(true);
});

test('a finished game is chosen from its first turn, and the current game again live', async () => {
  const match = await localMatch();
  await playOutGame(match);
  await match.nextGame();
  await playTurn(match);
  const s = match.state;
  const winner = s.games[0]!.result!.winner === 'bottom' ? 'You' : 'Top';
  const { browsed, session, rows, games } = pane(s);
  expect([...games()!.options].map((o) => o.textContent)).toEqual([
    `Game 1 · ${winner} ${s.games[0]!.result!.points}`,
    'Game 2 (current)',
  ]);
  expect(games()!.value).toBe('1');
  expect(rows()).toHaveLength(1);

  await choose(games()!, '0');
  expect(browsed.state).toEqual({ pastGame: 0, browseIndex: 0, showAfter: false });
  expect(rows()).toHaveLength(s.games[0]!.log.length);
  expect(rows()[0]!.classList.contains('selected')).toBe(true);

  await choose(games()!, '1');
  expect(browsed.state).toEqual(live);
  expect(session.setBrowsing).toHaveBeenLastCalledWith(false);
  expect(rows()).toHaveLength(1);
});
