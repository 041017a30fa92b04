// Matches, grades and saves for the tests of the match document.
import { replayMatch, type MatTurn } from '../model';
import type { MoveRow } from '../shared/evaluation';
import type { TurnEvaluation } from '../shared/grading';
import type { DiceRecord } from '../shared/diceRecord';
import type { ArchivedMatch } from './document';
import { toMatchDocument } from './toDocument';

export const ID = '6f1d2a3b-0000-4000-8000-000000000001';

export const matchOf = (games: MatTurn[][], matchLength = 5): ArchivedMatch =>
  replayMatch({
    matchLength,
    player1: 'You',
    player2: 'Bot',
    games: games.map((turns, i) => ({
      gameNumber: i + 1,
      score1Before: i,
      score2Before: 0,
      turns,
      ...(i < games.length - 1 ? { winnerPlayer: 0 as const, pointsWon: 1 } : {}),
    })),
  });

export const moveRow = (rank: number, notation: string, equity: number): MoveRow => ({
  rank,
  notation,
  equity,
  errorVsBest: rank === 1 ? 0 : -0.05,
  winProb: 0.5,
  winGammon: 0.1,
  winBackgammon: 0.01,
  loseGammon: 0.1,
  loseBackgammon: 0.01,
  isPlayed: false,
  isSelected: false,
});

export const grade = (engine: number, over: Partial<TurnEvaluation> = {}): TurnEvaluation => ({
  moveRows: [],
  moveError: null,
  moveEngine: 'x',
  moveEngineId: engine,
  cube: null,
  cubeError: null,
  cubeEngine: 'x',
  cubeEngineId: engine,
  cubeAction: 'normal',
  failure: null,
  ...over,
});

export const cube = {
  NoDoubleEquity: 0.2,
  TakeEquity: 0.5,
  DropEquity: 1,
  RecommendedAction: 1,
  TooGoodToDouble: false,
};

export const save = (review: ArchivedMatch, evals: (TurnEvaluation | null)[][] = [], dice: DiceRecord | null = null) =>
  toMatchDocument(ID, review, evals, [{ name: 'You', engine_id: null, sort_order: 0 }], null, 'played', dice);
