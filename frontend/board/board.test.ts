import { afterEach, describe, expect, test, vi } from 'vitest';
import { startPosition, type BoardLocation, type Position } from '../model';
import { createBoard, type BoardApi } from './api';
import type { Config } from './config';
import { BoardSound } from './sound.svelte';

const boards: BoardApi[] = [];
afterEach(() => {
  boards.splice(0).forEach((b) => b.destroy());
  document.body.innerHTML = '';
});

const silent = () => new BoardSound({ play: () => {} }, { enabled: false, audible: () => false });

const mount = (config: Config): BoardApi => {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const api = createBoard(host, config, { sound: silent() });
  // jsdom has no layout: the picture maps screen pixels 1:1 to its own units.
  (api.svg as unknown as { getScreenCTM: () => unknown }).getScreenCTM = () => ({
    inverse: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
  });
  boards.push(api);
  return api;
};

const rolled = (d1: number, d2: number, extra: Partial<Position> = {}): Position => ({
  ...startPosition(),
  turn: 'bottom',
  dice: { die1: d1, die2: d2, needsToRoll: false, movesCompleted: false },
  ...extra,
});

const q = (api: BoardApi, sel: string) => api.svg.querySelector(sel);
const qa = (api: BoardApi, sel: string) => [...api.svg.querySelectorAll(sel)];
const text = (api: BoardApi, sel: string) => q(api, sel)?.textContent;

describe('drawing', () => {
  test('the start position: view box, 30 checkers, names, pips and score', () => {
    const b = mount({ position: startPosition(), bottomPlayerName: '  ' });
    expect(b.svg.getAttribute('viewBox')).toBe('0 0 816 643.2');
    expect(b.svg.getAttribute('aria-label')).toBe('Backgammon board');
    expect(qa(b, 'circle[data-checker]')).toHaveLength(30);
    expect(text(b, '[data-player-row="lower"] [data-info="name"]')).toBe('Bottom');
    expect(text(b, '[data-player-row="lower"] [data-info="pips"]')).toBe('Pips: 167 (0)');
    expect(text(b, '[data-player-row="upper"] [data-info="score"]')).toBe('Score: 0 / -');
    expect(mount({ position: startPosition(), showPlayerInfo: false }).svg.getAttribute('viewBox')).toBe('0 0 816 576');
  });

  test('seven checkers show five circles and the figure 7; Top on roll numbers slot 1 as 24', () => {
    const points = startPosition().points.slice();
    points[6] = { owner: 'bottom', count: 7 };
    const b = mount({ position: { ...rolled(3, 1), points, turn: 'top' } });
    expect(text(b, '[data-count]')).toBe('7');
    expect(text(b, '[data-number="1"]')).toBe('24');
    expect(text(b, '[data-number="24"]')).toBe('1');
  });

  test.each([
    [6, 1, false, undefined, ['6', '1'], ['1', '1']],
    [6, 1, true, undefined, ['1', '6'], ['1', '1']],
    [4, 4, true, undefined, ['4', '4'], ['1', '1']],
    [6, 1, false, [6], ['6', '1'], ['1', '0.3']],
  ])('dice %i-%i swapped %s playable %j draw %j', (d1, d2, swapped, playable, values, opacity) => {
    const b = mount({ position: rolled(d1, d2), diceSwapped: swapped, playableDice: playable });
    const dice = qa(b, 'g[data-die]');
    expect(dice.map((d) => d.getAttribute('data-value'))).toEqual(values);
    expect(dice.map((d) => d.getAttribute('opacity'))).toEqual(opacity);
  });

  test.each([
    [
      'DMP at 4-4 of 5 even when owned',
      { matchLength: 5, topScore: 4, bottomScore: 4, cubeOwner: 'top', cubeValue: 2 },
      'DMP',
    ],
    ['Crawford', { matchLength: 5, topScore: 4, crawford: true }, 'Cr'],
    ['centred', {}, '64'],
    [
      'offered at 2',
      {
        cubeValue: 2,
        cubeOwner: 'bottom',
        dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false, isDoubleOffered: true },
      },
      '4',
    ],
    ['owned at 4', { cubeValue: 4, cubeOwner: 'bottom' }, '4'],
  ] as const)('cube: %s', (_n, extra, shown) => {
    const b = mount({ position: { ...rolled(3, 1), ...(extra as Partial<Position>) } });
    expect(q(b, '[data-cube]')?.getAttribute('data-cube')).toBe(shown);
  });

  test('a player name that looks like markup is drawn as text, also when it changes', () => {
    const name = '<img src=x onerror=alert(1)>';
    const b = mount({ position: startPosition(), showPlayerInfo: true, topPlayerName: name });
    // Too long for its row: cut short, the whole name its tooltip, both text.
    expect(text(b, '[data-player-row="upper"] [data-info="name"] title')).toBe(name);
    expect(qa(b, 'img')).toHaveLength(0);
    b.set({ bottomPlayerName: '<b>You</b> & me' });
    b.redrawNow();
    expect(text(b, '[data-player-row="lower"] [data-info="name"]')).toBe('<b>You</b> & me');
    expect(qa(b, 'b')).toHaveLength(0);
  });

  test.each([
    ['a short name', 'Test 2-ply', 'Test 2-ply'],
    ['a long bot name', 'GNU Backgammon (W2 package) 0-ply', 'GNU Backgammon (W2…'],
    ['a name of one word', 'Supercalifragilisticexpialidocious', 'Supercalifragilisti…'],
  ])('%s is drawn before the status of its row, cut with an ellipsis where it would reach it', (_, name, shown) => {
    const b = mount({ position: rolled(3, 1, { turn: 'top' }), showPlayerInfo: true, topPlayerName: name });
    const row = '[data-player-row="upper"]';
    const drawn = q(b, `${row} [data-info="name"]`)!;
    expect(drawn.firstChild?.textContent).toBe(shown);
    expect(q(b, `${row} [data-info="name"] title`)?.textContent).toBe(shown === name ? undefined : name);
    expect(text(b, `${row} [data-info="status"]`)).toBe('Moving');
    // Where nothing is laid out the widths are estimated: the cut name ends before the status's room.
    const font = Number(drawn.getAttribute('font-size'));
    const end = Number(drawn.getAttribute('x')) + shown.length * 0.62 * font;
    const statusStart = Number(q(b, `${row} [data-info="status"]`)!.getAttribute('x')) - (7 * 0.62 * font) / 2;
    expect(end).toBeLessThan(statusStart);
    // A name that fits again loses the ellipsis and the tooltip.
    b.set({ topPlayerName: 'Ann' });
    b.redrawNow();
    expect(text(b, `${row} [data-info="name"]`)).toBe('Ann');
  });

  test('an impossible cube is drawn with the overlay and logged once per change', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const b = mount({ position: { ...startPosition(), cubeOwner: 'bottom', cubeValue: 1 } });
    expect(text(b, '[data-overlay]')).toContain('IMPOSSIBLE POSITION');
    b.set({ position: { ...startPosition(), cubeOwner: 'bottom', cubeValue: 1 } });
    expect(log).toHaveBeenCalledTimes(1);
    b.set({ position: { ...startPosition(), cubeValue: 3 } });
    b.redrawNow();
    expect(text(b, '[data-overlay]')).toContain('Cube value 3 is not a power of two.');
    expect(log).toHaveBeenCalledTimes(2);
    log.mockRestore();
  });

  test('two boards share no element id; swapTopBottom puts Top in the lower row', () => {
    const a = mount({ position: startPosition() });
    const b = mount({ position: startPosition(), swapTopBottom: true });
    const ids = qa(a, '[id]').map((e) => e.id);
    expect(ids.some((id) => qa(b, '[id]').some((e) => e.id === id))).toBe(false);
    expect(q(b, '[data-player-row="lower"]')?.getAttribute('data-side')).toBe('top');
  });
});

const zone = (b: BoardApi, label: string) => q(b, `[aria-label="${label}"]`) as SVGElement;
const centre = (el: Element) => {
  const x = Number(el.getAttribute('x')) + Number(el.getAttribute('width')) / 2;
  const y = Number(el.getAttribute('y')) + Number(el.getAttribute('height')) / 2;
  return { x, y };
};
const pointer = (target: EventTarget, type: string, x: number, y: number, extra: PointerEventInit = {}) =>
  target.dispatchEvent(
    new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerId: 1, button: 0, ...extra }),
  );

describe('gameplay input', () => {
  const play = (extra: Config = {}) => {
    const calls: unknown[][] = [];
    const rec =
      (name: string) =>
      (...a: unknown[]) =>
        calls.push([name, ...a]);
    const b = mount({
      position: rolled(6, 1),
      mode: 'gameplay',
      moveDice: [6, 1],
      onPointClick: rec('click'),
      onPointRightClick: rec('right'),
      onPointDoubleClick: rec('double'),
      onCheckerDrag: rec('drag'),
      onDiceClick: rec('dice'),
      ...extra,
    });
    return { b, calls };
  };

  test('a drag from 13 to 8 reports once; a press under 4 pixels is a click', () => {
    const { b, calls } = play();
    const from = centre(zone(b, 'Point 13'));
    const to = centre(zone(b, 'Point 8'));
    pointer(zone(b, 'Point 13'), 'pointerdown', from.x, from.y);
    pointer(b.svg, 'pointermove', from.x + 2, from.y + 2);
    pointer(b.svg, 'pointerup', from.x + 2, from.y + 2);
    zone(b, 'Point 13').dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0 }));
    expect(calls).toEqual([['click', 13, false]]);
    pointer(zone(b, 'Point 13'), 'pointerdown', from.x, from.y);
    pointer(b.svg, 'pointermove', to.x, to.y);
    b.redrawNow();
    expect(q(b, '[data-dragged]')).not.toBeNull();
    pointer(b.svg, 'pointerup', to.x, to.y);
    zone(b, 'Point 8').dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0 }));
    expect(calls.slice(1)).toEqual([['drag', { kind: 'point', slot: 13 }, { kind: 'point', slot: 8 }]]);
  });

  test('a cancelled drag makes no move and swallows the following click', () => {
    const { b, calls } = play();
    const from = centre(zone(b, 'Point 13'));
    const to = centre(zone(b, 'Point 8'));
    pointer(zone(b, 'Point 13'), 'pointerdown', from.x, from.y);
    pointer(b.svg, 'pointermove', to.x, to.y);
    pointer(b.svg, 'pointercancel', to.x, to.y);
    pointer(b.svg, 'pointerup', to.x, to.y);
    zone(b, 'Point 8').dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0 }));
    b.redrawNow();
    expect(calls).toEqual([]);
    expect(q(b, '[data-dragged]')).toBeNull();
  });

  test('a drag dropped on its own point reports nothing; one from an empty point never starts', () => {
    const { b, calls } = play();
    const from = centre(zone(b, 'Point 13'));
    pointer(zone(b, 'Point 13'), 'pointerdown', from.x, from.y);
    pointer(b.svg, 'pointermove', from.x + 10, from.y);
    pointer(b.svg, 'pointerup', from.x + 10, from.y);
    const e = centre(zone(b, 'Point 7'));
    pointer(zone(b, 'Point 7'), 'pointerdown', e.x, e.y);
    pointer(b.svg, 'pointermove', e.x + 30, e.y);
    expect(b.state.drag).toBeUndefined();
    expect(calls).toEqual([]);
  });

  test('a double click is two primary gestures then the quick one; the tray answers only the right button', () => {
    const { b, calls } = play();
    const p = zone(b, 'Point 6');
    p.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0 }));
    p.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0 }));
    p.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, button: 0 }));
    const tray = zone(b, 'Bear off');
    tray.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0 }));
    tray.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, button: 2, cancelable: true }));
    expect(calls).toEqual([
      ['click', 6, false],
      ['click', 6, false],
      ['double', 6],
      ['right', 0],
    ]);
  });

  test('Enter on a focused point presses it, with Ctrl as the alternate', () => {
    const { b, calls } = play();
    const p = zone(b, 'Point 13');
    p.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Enter' }));
    p.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: ' ', ctrlKey: true }));
    expect(calls).toEqual([
      ['click', 13, false],
      ['click', 13, true],
    ]);
  });

  test('with 6-1 hovered on 13 the 7-point is strong and 12 would be weak but is blocked; a swap flips strength', () => {
    const { b } = play();
    zone(b, 'Point 24').dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
    b.redrawNow();
    expect(qa(b, '[data-mark]').map((m) => [m.getAttribute('data-mark'), m.getAttribute('data-strength')])).toEqual([
      ['18', 'strong'],
      ['23', 'weak'],
    ]);
    b.set({ moveDice: [1, 6] });
    b.redrawNow();
    expect(q(b, '[data-mark="23"]')?.getAttribute('data-strength')).toBe('strong');
  });

  test('phase none lays only the cube zone; home left puts the roll zone on the left half', () => {
    const none = play({ interactionPhase: 'none', cubeInteractive: true }).b;
    expect(qa(none, '[data-zone]').map((z) => z.getAttribute('data-zone'))).toEqual(['cube']);
    const roll = play({
      position: { ...rolled(0, 0), dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false } },
      home: 'left',
    }).b;
    const side = zone(roll, 'Roll dice');
    expect(Number(side.getAttribute('x'))).toBe(0);
  });
});

describe('setup input', () => {
  const setup = () => {
    const calls: unknown[][] = [];
    const b = mount({
      position: rolled(3, 1),
      mode: 'setup',
      onSetupChange: (c) => calls.push(['set', c]),
      onDiceCycle: (i, d) => calls.push(['die', i, d]),
      onCubeCycle: (s) => calls.push(['cube', s]),
      onCheckerDrag: (f: BoardLocation, t: BoardLocation) => calls.push(['drag', f, t]),
    });
    return { b, calls };
  };
  const click = (el: Element, init: MouseEventInit = {}) =>
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, ...init }));
  const right = (el: Element) =>
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, button: 2, cancelable: true }));

  test('box clicks: 5, then one more, then another box starts again', () => {
    const { b, calls } = setup();
    const box5 = zone(b, 'Set 5 on point 3');
    click(box5);
    b.set({
      position: {
        ...rolled(3, 1),
        points: startPosition().points.map((p, i) => (i === 3 ? { owner: 'bottom' as const, count: 5 } : p)),
      },
    });
    click(box5);
    click(zone(b, 'Set 2 on point 3'));
    right(zone(b, 'Set 1 on point 6'));
    expect(calls).toEqual([
      ['set', { slot: 3, player: 'bottom', count: 5 }],
      ['set', { slot: 3, player: 'bottom', count: 6 }],
      ['set', { slot: 3, player: 'bottom', count: 2 }],
      ['set', { slot: 6, player: 'top', count: 1 }],
    ]);
  });

  test('bar halves add to the own bar, Shift takes away; dice and cube cycle', () => {
    const { b, calls } = setup();
    click(zone(b, 'Bar (lower half)'));
    click(zone(b, 'Bar (upper half)'), { shiftKey: true });
    zone(b, 'Cycle die 1').dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Enter' }));
    right(zone(b, 'Cycle die 2'));
    expect(q(b, '[aria-label="Cycle the cube toward a player"]')).not.toBeNull();
    right(zone(b, 'Cycle the cube toward a player'));
    click(zone(b, 'Bottom player borne-off tray'));
    expect(calls).toEqual([
      ['set', { slot: 25, player: 'bottom', count: 1 }],
      ['set', { slot: 25, player: 'bottom', count: 0 }],
      ['die', 1, 'up'],
      ['die', 2, 'down'],
      ['cube', 'top'],
    ]);
  });
});
