import { describe, expect, test } from 'vitest';
import { defaultResolvedBindings, type KeyGesture } from '../board/bindings';
import { schemeById } from '../board/schemes';
import { clickBoard } from './boardInput';
import { live, type BrowseState } from './browse';
import { keyIntent } from './keys';
import { localMatch } from './testing/localMatch';

const key = (k: string, ctrl = false): KeyGesture => ({ kind: 'key', key: k, ctrl, shift: false, alt: false });
const at = (browseIndex: number): BrowseState => ({ browseIndex, showAfter: true, pastGame: null });

describe('while turns are browsed the navigation keys step through them', () => {
  test.each<[string, KeyGesture, BrowseState, BrowseState | undefined]>([
    ['the next turn', key('ArrowRight'), at(1), at(2)],
    ['not past the last', key('ArrowRight'), at(3), at(3)],
    ['the first', key('Home'), at(2), at(0)],
    ['the last', key('End'), at(0), at(3)],
    ['back to live play', key('Escape'), at(2), live],
    ['a turn key is not a navigation key', key('Enter'), at(2), undefined],
  ])('%s', async (_name, gesture, from, to) => {
    const s = await localMatch();
    const intent = keyIntent(defaultResolvedBindings(), gesture, s.state, from, 4);
    expect(intent).toEqual(to && { kind: 'browse', to });
  });
});

describe('in live play the turn keys act on the turn being entered', () => {
  test.each([
    ['nothing is entered: no confirm, no undo', 0, [undefined, undefined, undefined]],
    [
      'part of the play is entered: undo only',
      1,
      [undefined, { kind: 'undo', all: false }, { kind: 'undo', all: true }],
    ],
    [
      'the play is entered: confirm and undo',
      2,
      [{ kind: 'finalize' }, { kind: 'undo', all: false }, { kind: 'undo', all: true }],
    ],
  ])('%s', async (_name, clicks, intents) => {
    const s = await localMatch();
    for (let i = 0; i < clicks; i++) clickBoard(s, schemeById('Vossel'), 'leftClick', 13);
    const asked = [key('Enter'), key('z'), key('z', true)].map((g) =>
      keyIntent(defaultResolvedBindings(), g, s.state, live, 0),
    );
    expect(asked).toEqual(intents);
  });

  test('no key acts while the tutor waits for an answer', async () => {
    const s = await localMatch();
    clickBoard(s, schemeById('Vossel'), 'leftClick', 13);
    const held = { ...s.state, pendingDecision: {} as never };
    expect(keyIntent(defaultResolvedBindings(), key('z'), held, live, 0)).toBeUndefined();
    expect(keyIntent(defaultResolvedBindings(), key('ArrowRight'), held, at(0), 4)).toBeUndefined();
  });

  test('navigation keys do nothing in live play', async () => {
    const s = await localMatch();
    expect(keyIntent(defaultResolvedBindings(), key('Escape'), s.state, live, 0)).toBeUndefined();
  });
});
