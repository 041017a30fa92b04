// The thirteen sound takes, grouped by the cue they voice. Importing them
// here makes the build emit each file under a content-tagged name.
import shake1 from './sounds/shake1.wav';
import shake2 from './sounds/shake2.wav';
import shake3 from './sounds/shake3.wav';
import roll1 from './sounds/roll1.wav';
import roll2 from './sounds/roll2.wav';
import diceInCup1 from './sounds/diceincup1.wav';
import diceInCup2 from './sounds/diceincup2.wav';
import checkers1 from './sounds/checkers1.wav';
import checkers2 from './sounds/checkers2.wav';
import checkers3 from './sounds/checkers3.wav';
import checkers4 from './sounds/checkers4.wav';
import cube1 from './sounds/cube1.wav';
import cube2 from './sounds/cube2.wav';

export const SOUND_TAKES = {
  shake: [shake1, shake2, shake3],
  roll: [roll1, roll2],
  diceInCup: [diceInCup1, diceInCup2],
  checkers: [checkers1, checkers2, checkers3, checkers4],
  cube: [cube1, cube2],
} as const;

export type SoundCue = keyof typeof SOUND_TAKES;
