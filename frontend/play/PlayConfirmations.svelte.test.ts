// The questions before a cube action: what they say, what an answer does, and
// that one out of date closes while a mere save leaves it open. The screen's
// side is held in runes, as the screen holds it, so a question is asked after
// the questions are drawn and the answer is seen in the screen's own value.
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installDialogPolyfill } from '../app/testing/dialogPolyfill';
import { live, selectTurn, type BrowseState } from './browse';
import PlayConfirmations from './PlayConfirmations.svelte';
import { type MatchState, type PlaySession } from './session';
import { localMatch } from './testing/localMatch';
import { flush, playTurn } from './testing/sessionFixture';

installDialogPolyfill();
afterEach(cleanup);

type Question = 'double' | 'drop' | null;

class Screen {
  open = $state<Question>(null);
  s = $state.raw<MatchState>(null!);
  browse = $state.raw<BrowseState>(live);
  readonly session = { offerDouble: vi.fn(async () => {}), drop: vi.fn(async () => {}) };

  constructor(s: MatchState) {
    this.s = s;
    const screen = this;
    render(PlayConfirmations, {
      props: {
        get open() {
          return screen.open;
        },
        set open(next: Question) {
          screen.open = next;
        },
        get s() {
          return screen.s;
        },
        get browse() {
          return screen.browse;
        },
        session: this.session as unknown as Pick<PlaySession, 'offerDouble' | 'drop'>,
      },
    });
  }

  async ask(question: Question) {
    this.open = question;
    await tick();
  }
}

const shown = () => document.querySelector('dialog[open]')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const button = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('dialog[open] button')].find((b) => b.textContent?.trim() === name)!;

/** Bottom's opening played: Top may double at a centred cube; `offered`, Top has doubled. */
const topToRoll = async (offered = false) => {
  const session = await localMatch();
  await playTurn(session);
  if (offered) await session.offerDouble();
  await flush();
  return session.state;
};

describe('a question asked', () => {
  test.each<['double' | 'drop', string, 'offerDouble' | 'drop']>([
    ['double', 'Double to 2? The cube goes to Top at 2. You cannot take it back. Cancel Double', 'offerDouble'],
    ['drop', 'Drop? You concede this game and Top scores 1. Cancel Drop', 'drop'],
  ])('%s: says what it costs, and its answer sends it and closes it', async (question, text, sent) => {
    const screen = new Screen(await topToRoll(question === 'drop'));
    await tick();
    expect(shown()).toBeNull();
    await screen.ask(question);
    expect(shown()).toBe(text);
    await fireEvent.click(button(question === 'double' ? 'Double' : 'Drop'));
    expect(screen.session[sent]).toHaveBeenCalledTimes(1);
    expect(screen.open).toBeNull();
    await flush(2);
    expect(shown()).toBeNull();
  });

  test('a drop names what the cube was worth when the double came', async () => {
    const s = await topToRoll(true);
    const screen = new Screen({ ...s, doublePosition: { ...s.doublePosition!, cubeValue: 4 } });
    await screen.ask('drop');
    expect(shown()).toMatch(/Top scores 4\./);
  });

  test('cancelled, it sends nothing', async () => {
    const screen = new Screen(await topToRoll());
    await screen.ask('double');
    await fireEvent.click(button('Cancel'));
    await flush(2);
    expect(screen.open).toBeNull();
    expect(screen.session.offerDouble).not.toHaveBeenCalled();
    expect(shown()).toBeNull();
  });
});

describe('a question out of date', () => {
  test.each<[string, (s: MatchState) => Partial<Screen>]>([
    ['a turn browsed', () => ({ browse: selectTurn(live, 0) })],
    [
      'the dice rolled',
      (s) => ({
        s: {
          ...s,
          session: {
            ...s.session,
            position: { ...s.session.position, dice: { ...s.session.position.dice, needsToRoll: false } },
          },
        },
      }),
    ],
    ['a double offered', (s) => ({ s: { ...s, doubler: 'top' } })],
  ])('closes at %s, and stays open across a save', async (_name, change) => {
    const s = await topToRoll();
    const screen = new Screen(s);
    await screen.ask('double');
    screen.s = { ...s, saveStatus: 'saved' };
    await tick();
    expect(shown()).toMatch(/^Double to 2\?/);
    Object.assign(screen, change(s));
    await tick();
    expect(screen.open).toBeNull();
    await flush(2);
    expect(shown()).toBeNull();
  });
});
