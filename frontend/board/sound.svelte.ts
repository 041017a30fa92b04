// Short sounds as a game goes on: the player that decodes the recorded takes
// once and plays them through Web Audio, the user's sound choices, and the
// choice of cues from the change between two positions. Sound never gets in
// the way of the game: every failure is logged and the request dropped.
import { SOUND_TAKES } from '../assets/sounds';
import type { Position } from '../model';

export const SOUND_CUES = ['shake', 'roll', 'diceInCup', 'checkers', 'cube'] as const;
export type SoundCue = (typeof SOUND_CUES)[number];

export const MASTER_GAIN = 0.6;
/** The dice land this long after they are shaken. */
export const ROLL_DELAY_SECONDS = 0.32;
/** More changed slots than this is a jump to another position, which stays silent. */
export const MAX_MOVE_SLOTS = 9;

export interface CueRequest {
  readonly name: SoundCue;
  readonly delaySeconds: number;
}

const say = (level: 'warn' | 'error', text: string, detail?: unknown) =>
  detail === undefined ? console[level](`[sound] ${text}`) : console[level](`[sound] ${text}`, detail);

const isCue = (v: unknown): v is SoundCue => typeof v === 'string' && (SOUND_CUES as readonly string[]).includes(v);

// ---- choosing cues ----------------------------------------------------------

const checkersOf = (pos: Position, side: 'top' | 'bottom'): number =>
  pos.points.reduce((n, s) => n + (s && s.owner === side ? s.count : 0), 0);

const changedSlots = (a: Position, b: Position): number => {
  if (a.points.length !== b.points.length) return Number.POSITIVE_INFINITY;
  let n = 0;
  for (let i = 0; i < a.points.length; i++) {
    const x = a.points[i];
    const y = b.points[i];
    if ((x?.owner ?? null) !== (y?.owner ?? null) || (x?.count ?? 0) !== (y?.count ?? 0)) n++;
  }
  return n;
};

const hasBothDice = (p: Position): boolean => !!p.dice && p.dice.die1 > 0 && p.dice.die2 > 0;

export const cuesForChange = (previous: Position | undefined, next: Position): CueRequest[] => {
  if (!previous) return [];
  const newOffer = !!next.dice?.isDoubleOffered && !previous.dice?.isDoubleOffered;
  if (previous.cubeValue !== next.cubeValue || previous.cubeOwner !== next.cubeOwner || newOffer)
    return [{ name: 'cube', delaySeconds: 0 }];
  if (
    checkersOf(next, 'top') > checkersOf(previous, 'top') ||
    checkersOf(next, 'bottom') > checkersOf(previous, 'bottom')
  )
    return [];
  const changed = changedSlots(previous, next);
  if (changed > MAX_MOVE_SLOTS) return [];
  if (!hasBothDice(previous) && hasBothDice(next))
    return [
      { name: 'shake', delaySeconds: 0 },
      { name: 'roll', delaySeconds: ROLL_DELAY_SECONDS },
    ];
  if (changed > 0) return [{ name: 'checkers', delaySeconds: 0 }];
  if (hasBothDice(previous) && !hasBothDice(next)) return [{ name: 'diceInCup', delaySeconds: 0 }];
  return [];
};

// ---- the player -----------------------------------------------------------------

export type LoadState = 'idle' | 'loading' | 'ready' | 'failed';

type AudioContextClass = new () => AudioContext;

export interface SoundEnvironment {
  readonly AudioContext?: AudioContextClass;
  readonly fetch: (url: string) => Promise<Response>;
  readonly addEventListener?: (type: string, fn: () => void, opts: AddEventListenerOptions) => void;
  readonly random: () => number;
}

const browserEnvironment = (): SoundEnvironment => {
  const w = typeof window === 'undefined' ? undefined : (window as unknown as Record<string, unknown>);
  return {
    AudioContext: (w?.AudioContext ?? w?.webkitAudioContext) as AudioContextClass | undefined,
    fetch: (url) => fetch(url),
    addEventListener: w ? (type, fn, opts) => window.addEventListener(type, fn, opts) : undefined,
    random: Math.random,
  };
};

export class SoundPlayer {
  #env: SoundEnvironment;
  #takes: Readonly<Record<SoundCue, readonly string[]>>;
  #context: AudioContext | undefined;
  #gain: GainNode | undefined;
  #decoded = new Map<string, AudioBuffer>();
  #state: LoadState = 'idle';
  #pending: Promise<void> | undefined;
  #lastTake = new Map<SoundCue, number>();
  #listening = false;
  #contextTried = false;

  constructor(
    env: SoundEnvironment = browserEnvironment(),
    takes: Readonly<Record<SoundCue, readonly string[]>> = SOUND_TAKES,
  ) {
    this.#env = env;
    this.#takes = takes;
  }

  get loadState(): LoadState {
    return this.#state;
  }

  get ready(): boolean {
    return this.#state === 'ready' && this.#context?.state === 'running';
  }

  #ensureContext(): AudioContext | undefined {
    if (this.#contextTried) return this.#context;
    this.#contextTried = true;
    const Ctor = this.#env.AudioContext;
    if (!Ctor) return undefined;
    try {
      const ctx = new Ctor();
      const gain = ctx.createGain();
      gain.gain.value = MASTER_GAIN;
      gain.connect(ctx.destination);
      this.#context = ctx;
      this.#gain = gain;
      this.#installGestureListeners();
    } catch (e) {
      say('error', 'could not create an audio context', e);
      this.#state = 'failed';
    }
    return this.#context;
  }

  #installGestureListeners(): void {
    if (this.#listening || !this.#env.addEventListener) return;
    this.#listening = true;
    const wake = () => {
      const ctx = this.#context;
      if (ctx && ctx.state === 'suspended') ctx.resume().catch((e) => say('warn', 'gesture resume failed', e));
    };
    this.#env.addEventListener('pointerdown', wake, { once: true, passive: true });
    this.#env.addEventListener('keydown', wake, { once: true, passive: true });
  }

  unlock(): void {
    const ctx = this.#ensureContext();
    this.#installGestureListeners();
    if (ctx && ctx.state === 'suspended') ctx.resume().catch((e) => say('warn', 'gesture resume failed', e));
  }

  load(): Promise<void> {
    if (this.#state === 'ready' || this.#state === 'failed') return Promise.resolve();
    if (this.#pending) return this.#pending;
    this.#pending = this.#load().catch((e) => {
      say('error', 'failed to load sounds', e);
      this.#state = 'failed';
    });
    return this.#pending;
  }

  async #load(): Promise<void> {
    const ctx = this.#ensureContext();
    if (!ctx) {
      this.#state = 'failed';
      return;
    }
    this.#state = 'loading';
    const addresses = [...new Set(SOUND_CUES.flatMap((c) => this.#takes[c] ?? []))];
    await Promise.all(
      addresses.map(async (address) => {
        try {
          const reply = await this.#env.fetch(address);
          if (!reply.ok) throw new Error(`HTTP ${reply.status} for ${address}`);
          const buffer = await ctx.decodeAudioData(await reply.arrayBuffer());
          this.#decoded.set(address, buffer);
        } catch (e) {
          say('warn', `could not decode ${address}`, e);
        }
      }),
    );
    if (this.#decoded.size > 0) this.#state = 'ready';
    else {
      this.#state = 'failed';
      say('warn', 'no takes decoded; staying silent');
    }
  }

  play(cue: SoundCue, delaySeconds = 0): void {
    const ctx = this.#ensureContext();
    if (!ctx || this.#state === 'failed') return;
    if (this.#state !== 'ready') {
      this.load().catch((e) => say('warn', 'load failed', e));
      return;
    }
    if (ctx.state !== 'running') {
      this.unlock();
      return;
    }
    const takes = (this.#takes[cue] ?? []).filter((a) => this.#decoded.has(a));
    if (takes.length === 0) {
      say('warn', `no decoded take for "${cue}"`);
      return;
    }
    let i = Math.min(takes.length - 1, Math.floor(this.#env.random() * takes.length));
    if (takes.length > 1 && i === this.#lastTake.get(cue)) i = (i + 1) % takes.length;
    this.#lastTake.set(cue, i);
    try {
      const source = ctx.createBufferSource();
      source.buffer = this.#decoded.get(takes[i]) ?? null;
      source.connect(this.#gain as GainNode);
      source.start(ctx.currentTime + Math.max(0, delaySeconds));
    } catch (e) {
      say('warn', `could not play ${cue}`, e);
    }
  }
}

/** The page's one player. */
export const soundPlayer = new SoundPlayer();

// ---- the user's choices ------------------------------------------------------------

/** The last value the wired save took, and how many saves were asked for. */
interface SaveLane<T> {
  stored: T;
  issued: number;
}

export class SoundSettings {
  #enabled = $state(true);
  muted = $state<ReadonlySet<SoundCue>>(new Set());
  #persistEnabled: ((enabled: boolean) => unknown) | undefined;
  #persistMuted: ((muted: SoundCue[]) => unknown) | undefined;
  #player: Pick<SoundPlayer, 'unlock' | 'load'>;
  #enabledLane: SaveLane<boolean> = { stored: true, issued: 0 };
  #mutedLane: SaveLane<ReadonlySet<SoundCue>> = { stored: new Set(), issued: 0 };

  constructor(player: Pick<SoundPlayer, 'unlock' | 'load'> = soundPlayer) {
    this.#player = player;
  }

  restore(
    enabled: boolean,
    persistEnabled?: (enabled: boolean) => unknown,
    muted: readonly unknown[] = [],
    persistMuted?: (muted: SoundCue[]) => unknown,
  ): void {
    this.#enabled = enabled;
    this.#persistEnabled = persistEnabled;
    this.#persistMuted = persistMuted;
    this.muted = new Set((Array.isArray(muted) ? muted : []).filter(isCue));
    this.#enabledLane = { stored: this.#enabled, issued: 0 };
    this.#mutedLane = { stored: this.muted, issued: 0 };
  }

  get enabled(): boolean {
    return this.#enabled;
  }

  /** The wired save logs its own failure; a setter has no caller to tell. */
  set enabled(value: boolean) {
    this.setEnabled(value).catch(() => {});
  }

  /**
   * Switches the master sound and saves it; when the save is refused the
   * stored choice comes back (unless a later switch is on its way) and the
   * refusal is passed on.
   */
  setEnabled(value: boolean): Promise<void> {
    this.#enabled = value;
    if (value) this.#wake();
    return this.#save(
      this.#persistEnabled,
      value,
      this.#enabledLane,
      (stored) => (this.#enabled = stored),
      'sound was switched with no persistence wired; the setting will not survive a restart',
    );
  }

  toggle(): void {
    this.enabled = !this.#enabled;
  }

  isOn(cue: SoundCue): boolean {
    return !this.muted.has(cue);
  }

  audible(cue: SoundCue): boolean {
    return this.#enabled && !this.muted.has(cue);
  }

  /** Mutes or unmutes one cue and saves the whole muted list, as `setEnabled` saves the switch. */
  setOn(cue: SoundCue, on: boolean): Promise<void> {
    const next = new Set(this.muted);
    if (on) next.delete(cue);
    else next.add(cue);
    this.muted = next;
    if (on) this.#wake();
    const persist = this.#persistMuted;
    return this.#save(
      persist && ((set: ReadonlySet<SoundCue>) => persist(SOUND_CUES.filter((c) => set.has(c)))),
      next,
      this.#mutedLane,
      (stored) => (this.muted = stored),
      'a sound was muted with no persistence wired; the choice will not survive a restart',
    );
  }

  async #save<T>(
    persist: ((value: T) => unknown) | undefined,
    value: T,
    lane: SaveLane<T>,
    putBack: (stored: T) => void,
    unwired: string,
  ): Promise<void> {
    if (!persist) {
      say('warn', unwired);
      return;
    }
    const ticket = ++lane.issued;
    try {
      await persist(value);
    } catch (cause) {
      if (ticket === lane.issued) putBack(lane.stored);
      throw cause;
    }
    lane.stored = value;
  }

  #wake(): void {
    this.#player.unlock();
    this.#player.load().catch((e) => say('warn', 'preload failed', e));
  }
}

export const soundSettings = new SoundSettings();

/**
 * The board's use: a sounding board in gameplay mode plays the audible cues
 * of each change; whatever the conditions, the new position becomes the
 * previous one, so switching sound on later replays nothing.
 */
export class BoardSound {
  #previous: Position | undefined;

  constructor(
    private readonly player: Pick<SoundPlayer, 'play'> = soundPlayer,
    private readonly settings: Pick<SoundSettings, 'enabled' | 'audible'> = soundSettings,
  ) {}

  update(next: Position, sounding: boolean): CueRequest[] {
    const previous = this.#previous;
    this.#previous = next;
    if (!sounding || !this.settings.enabled) return [];
    const cues = cuesForChange(previous, next).filter((c) => this.settings.audible(c.name));
    for (const c of cues) this.player.play(c.name, c.delaySeconds);
    return cues;
  }
}
