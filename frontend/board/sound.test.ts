import { describe, expect, test, vi } from 'vitest';
import { startPosition, type Position } from '../model';
import { cuesForChange, SoundPlayer, SoundSettings, BoardSound } from './sound.svelte';

const base = startPosition();
const withDice = (p: Position, d1: number, d2: number): Position => ({ ...p, dice: { ...p.dice, die1: d1, die2: d2 } });
const moved = (p: Position, from: number, to: number): Position => {
  const points = p.points.slice();
  points[from] = { ...points[from], count: points[from].count - 1 };
  points[to] = { owner: 'bottom', count: (points[to].owner === 'bottom' ? points[to].count : 0) + 1 };
  return { ...p, points };
};

describe('cuesForChange', () => {
  const rolled = withDice(base, 6, 1);
  test.each([
    ['no previous position', undefined, base, []],
    ['a roll', base, rolled, ['shake@0', 'roll@0.32']],
    ['a step, a hit included', rolled, moved(rolled, 13, 7), ['checkers@0']],
    ['dice taken away', rolled, base, ['diceInCup@0']],
    [
      'a double offer, even with new dice',
      base,
      { ...rolled, dice: { ...rolled.dice, isDoubleOffered: true } },
      ['cube@0'],
    ],
    [
      'a new game (checkers come back)',
      moved(rolled, 13, 7),
      { ...base, points: base.points.map((s, i) => (i === 13 ? { ...s, count: 6 } : s)) },
      [],
    ],
    [
      'a jump over more than 9 slots',
      base,
      {
        ...base,
        points: base.points
          .map((s, i) => (i >= 1 && i <= 24 && s.count > 0 ? { ...s, count: s.count - 1 } : s))
          .map((s, i) => (i === 2 || i === 3 ? { owner: 'bottom' as const, count: 1 } : s)),
      },
      [],
    ],
  ] as const)('%s', (_n, prev, next, cues) => {
    expect(
      cuesForChange(prev as Position | undefined, next as Position).map((c) => `${c.name}@${c.delaySeconds}`),
    ).toEqual(cues);
  });
});

describe('the player and the settings', () => {
  const fakeContext = () => {
    const started: string[] = [];
    class Ctx {
      state = 'running';
      currentTime = 1;
      destination = {};
      createGain() {
        return { gain: { value: 0 }, connect() {} };
      }
      decodeAudioData(buf: ArrayBuffer) {
        return Promise.resolve({ name: new TextDecoder().decode(buf) });
      }
      createBufferSource() {
        const src = {
          buffer: null as unknown,
          connect() {},
          start: () => started.push((src.buffer as { name: string }).name),
        };
        return src;
      }
      resume() {
        return Promise.resolve();
      }
    }
    return { Ctx, started };
  };

  test('never the same checkers take twice in a row; a failed take is left out', async () => {
    const { Ctx, started } = fakeContext();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const player = new SoundPlayer(
      {
        AudioContext: Ctx as unknown as new () => AudioContext,
        fetch: async (url) => (url === 'c4' ? new Response('', { status: 404 }) : new Response(url)),
        random: () => 0,
      },
      { shake: ['s1'], roll: ['r1'], diceInCup: ['d1'], checkers: ['c1', 'c2', 'c3', 'c4'], cube: ['k1'] },
    );
    await player.load();
    for (let i = 0; i < 4; i++) player.play('checkers');
    expect(started).toEqual(['c1', 'c2', 'c1', 'c2']);
    expect(warn).toHaveBeenCalledWith('[sound] could not decode c4', expect.any(Error));
    warn.mockRestore();
  });

  test('muting with nothing wired warns and still mutes; unknown stored cues are dropped', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = new SoundSettings({ unlock: () => {}, load: () => Promise.resolve() });
    s.setOn('roll', false);
    expect(s.audible('roll')).toBe(false);
    expect(warn).toHaveBeenCalledWith(
      '[sound] a sound was muted with no persistence wired; the choice will not survive a restart',
    );
    const saved: unknown[] = [];
    s.restore(true, undefined, ['cube', 'bells'], (m) => saved.push(m));
    expect([...s.muted]).toEqual(['cube']);
    s.setOn('shake', false);
    expect(saved).toEqual([['shake', 'cube']]);
    warn.mockRestore();
  });

  test.each([
    ['only the last refused', ['resolve', 'resolve', 'reject'], ['roll', 'cube']],
    ['an early one refused while later ones are on their way', ['reject', 'resolve', 'reject'], ['roll', 'cube']],
    ['every one refused', ['reject', 'reject', 'reject'], []],
    ['the middle one refused, the last stored', ['resolve', 'reject', 'resolve'], ['shake', 'roll', 'cube']],
  ])('three mutes in a row, %s, leave the muted set the host last stored', async (_name, outcomes, muted) => {
    const answers: { resolve: () => void; reject: (e: unknown) => void }[] = [];
    const s = new SoundSettings({ unlock: () => {}, load: () => Promise.resolve() });
    s.restore(true, undefined, [], () => new Promise<void>((resolve, reject) => answers.push({ resolve, reject })));
    const saves = (['roll', 'cube', 'shake'] as const).map((cue) =>
      s.setOn(cue, false).then(
        () => 'stored',
        (e) => e,
      ),
    );
    outcomes.forEach((outcome, i) => answers[i][outcome as 'resolve' | 'reject']('refused'));
    expect(await Promise.all(saves)).toEqual(outcomes.map((o) => (o === 'reject' ? 'refused' : 'stored')));
    expect([...s.muted].sort()).toEqual([...muted].sort());
  });

  test('a board plays only audible cues, and a change seen while silent is not replayed', () => {
    const played: string[] = [];
    const settings = { enabled: true, audible: (c: string) => c !== 'roll' };
    const sound = new BoardSound({ play: (c) => played.push(c) }, settings);
    sound.update(base, true);
    sound.update(withDice(base, 6, 1), false);
    sound.update(withDice(base, 6, 1), true);
    sound.update(base, true);
    sound.update(withDice(base, 3, 1), true);
    expect(played).toEqual(['diceInCup', 'shake']);
  });
});
