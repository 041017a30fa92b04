// Our .mat export as GNU Backgammon reads it: each source match is replayed,
// written with replayToMat and imported by Debian's gnubg, which must find
// the replay's positions, dice, cube actions, scores and results. Needs gnubg
// (scripts/setup installs it); CTest runs it as model.gnubg_export.
import fivePoint from './fixtures/mat/five-point.mat?raw';
import threePoint from './fixtures/mat/three-point.mat?raw';
import closedOut from './fixtures/mat/closed-out.mat?raw';
import sample from '../public/sample.mat?raw';
import unfinished from './fixtures/mat-import/unfinished.mat?raw';
import { describe, expect, test } from 'vitest';
import { encodePositionId } from './ids';
import { isClosedOut } from './position';
import { readMat } from './matRead';
import { replayToMat } from './matWrite';
import { replayMatch } from './replay';
import type { ReplayMatch } from './types';

interface GnubgGame {
  turns: { player: 0 | 1; action: string; dice: [number, number]; positionId: string | null }[];
  /** Both null for a game still under way. */
  winner: 0 | 1 | null;
  pointsWon: number | null;
  score: [number, number];
}
interface GnubgMatch {
  games: GnubgGame[];
  header: { event?: string; place?: string; round?: string; annotator?: string; date?: [number, number, number] };
}

// A plain script (it runs gnubg), so it is loaded by a name the type checker does not follow.
const runner = './fixtures/gnubgImport.mjs';
const gnubgImport = async (texts: readonly string[]): Promise<GnubgMatch[]> =>
  (await import(/* @vite-ignore */ runner)).gnubgImportWhole(texts);

/** Where gnubg's reading differs from the replay, one line per difference. */
const differences = (replay: ReplayMatch, theirs: GnubgGame[]): string[] => {
  const out: string[] = [];
  if (theirs.length !== replay.games.length) out.push(`${theirs.length} games, not ${replay.games.length}`);
  replay.games.forEach((game, g) => {
    const want = theirs[g];
    if (!want) return;
    const first = game.turns[0].positionBefore;
    if (want.score.join('-') !== `${first.bottomScore}-${first.topScore}`)
      out.push(`game ${g + 1}: score ${want.score}`);
    const winner = want.winner === null ? undefined : want.winner === 0 ? 'bottom' : 'top';
    if (winner !== game.winner || (want.pointsWon ?? undefined) !== game.pointsWon)
      out.push(`game ${g + 1}: won by ${want.winner} for ${want.pointsWon}`);
    if (want.turns.length !== game.turns.length) out.push(`game ${g + 1}: ${want.turns.length} turns`);
    game.turns.forEach((turn, k) => {
      const w = want.turns[k];
      const at = `game ${g + 1} turn ${k + 1}`;
      if (!w) return;
      if ((w.action === 'move' ? 'normal' : w.action) !== turn.action) out.push(`${at}: ${w.action}`);
      if ((w.player === 0 ? 'bottom' : 'top') !== turn.player) out.push(`${at}: player ${w.player}`);
      const rolled = (turn.die1 ?? 0) > 0 && (turn.die2 ?? 0) > 0;
      if (w.action === 'move' && rolled && [...w.dice].sort().join() !== [turn.die1, turn.die2].sort().join())
        out.push(`${at}: dice ${w.dice}`);
      if (w.positionId && w.positionId !== encodePositionId(turn.positionBefore.points, turn.player))
        out.push(`${at}: position ${w.positionId}`);
    });
  });
  return out;
};

const source = (text: string) => replayMatch(readMat(text));

/** A closed-out side's passes as play and transcription record them: dice 0-0. */
const dicelessPasses = (replay: ReplayMatch): ReplayMatch => ({
  ...replay,
  games: replay.games.map((g) => ({
    ...g,
    turns: g.turns.map((t) =>
      t.action === 'normal' && isClosedOut(t.positionBefore.points, t.player) ? { ...t, die1: 0, die2: 0 } : t,
    ),
  })),
});

const header = { event: 'Club night', site: 'Linz', round: 'Final', eventDate: '2026-12-05', annotator: 'Eve' };

describe.runIf(import.meta.env.BR_GNUBG_CHECK === '1')('replayToMat as gnubg imports it', () => {
  const cases: [string, ReplayMatch][] = [
    ['five-point.mat', source(fivePoint)],
    ['the sample', source(sample)],
    ['three-point.mat', source(threePoint)],
    ['closed-out.mat with its pass recorded without dice', dicelessPasses(source(closedOut))],
    ['a match under way with the details of its header', { ...source(unfinished), ...header }],
  ];

  test('every export reads back with the replay’s positions, dice, cube actions and results', async () => {
    const passes = cases[3][1].games.flatMap((g) => g.turns).filter((t) => t.action === 'normal' && !t.die1);
    expect(passes.length).toBeGreaterThan(0);
    const imported = await gnubgImport(cases.map(([, r]) => replayToMat(r)));
    cases.forEach(([name, replay], i) => expect(differences(replay, imported[i].games), name).toEqual([]));
    expect(imported.at(-1)!.header).toEqual({
      event: header.event,
      place: header.site,
      round: header.round,
      annotator: header.annotator,
      date: [5, 12, 2026],
    });
  });
});
