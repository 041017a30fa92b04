// A page for the browser tests and the benchmark of the board: a turn
// entered on a live board against the real host's settings, or (with
// ?bench) a run of position updates timed frame by frame.
import { mount } from 'svelte';
import { legalPlays, startPosition, applyStep, barSlot, type Position, type Side } from '../../model';
import { createBoard } from '../api';
import TurnPage from './TurnPage.svelte';
import BoardView from '../BoardView.svelte';

const params = new URLSearchParams(location.search);

/** Positions of a game played with the first legal play of pseudo-random rolls. */
const gamePositions = (n: number): Position[] => {
  let seed = 7;
  const die = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return 1 + (seed % 6);
  };
  const out: Position[] = [];
  let pos: Position = { ...startPosition(), turn: 'bottom' };
  let side: Side = 'bottom';
  while (out.length < n) {
    const d1 = die();
    const d2 = die();
    const rolledPos: Position = {
      ...pos,
      turn: side,
      dice: { die1: d1, die2: d2, needsToRoll: false, movesCompleted: false },
    };
    out.push(rolledPos);
    const play = legalPlays(pos.points, side, d1, d2)[0];
    let points = pos.points;
    for (const m of play?.moves ?? [])
      points = applyStep(points, m.from === 25 ? barSlot(side) : m.from, m.die, side).points;
    pos = { ...rolledPos, points, dice: { ...rolledPos.dice, movesCompleted: true } };
    if (out.length < n) out.push(pos);
    side = side === 'bottom' ? 'top' : 'bottom';
    if (points.every((s) => s.owner !== side)) pos = { ...startPosition() };
  }
  return out;
};

const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(r));

async function bench(target: HTMLElement) {
  const positions = gamePositions(Number(params.get('updates') ?? 60));
  const api = createBoard(target, { position: positions[0], mode: 'gameplay', sound: false });
  await nextFrame();
  const frames: { render: number; frame: number }[] = [];
  // With ?hold the run waits to be started, so a profiler can attach first.
  if (params.has('hold')) {
    await new Promise<void>((go) => {
      (window as unknown as { __benchGo: () => void }).__benchGo = go;
      document.body.setAttribute('data-bench', 'ready');
    });
  }
  let last = await nextFrame();
  for (const position of positions) {
    const t0 = performance.now();
    api.set({ position, moveDice: [position.dice.die1, position.dice.die2] });
    api.redrawNow();
    const render = performance.now() - t0;
    const now = await nextFrame();
    frames.push({ render, frame: now - last });
    last = now;
  }
  (window as unknown as { __benchResult: unknown }).__benchResult = frames;
  document.body.setAttribute('data-bench', 'done');
}

const target = document.getElementById('app') as HTMLElement;
const views: Record<string, Position> = {
  opening: startPosition(),
  cube: {
    ...startPosition(),
    turn: 'top',
    cubeValue: 2,
    cubeOwner: 'bottom',
    matchLength: 7,
    bottomScore: 2,
    topScore: 3,
    dice: { die1: 5, die2: 3, needsToRoll: false, movesCompleted: false },
  },
};
const view = params.get('view');
if (params.has('bench')) void bench(target);
else if (view && views[view]) {
  target.style.width = '816px';
  mount(BoardView, { target, props: { position: views[view] } });
} else mount(TurnPage, { target });
