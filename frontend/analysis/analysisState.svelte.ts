// The model of one screen's shown position and of what the selected bots say
// about it: the screen writes the three inputs, the panels read the results
// and call `analyze` and `select`. The bot selection itself is the page's one
// `botSelection`, so a choice made in one screen holds in all.
import { untrack } from 'svelte';
import { logger } from '../app/logger';
import { applyNotation, parseMove } from '../model';
import type { Arrow, Position, Side } from '../model';
import { compareBots } from './bots';
import { failureText } from '../shared/failure';
import type { BotLevel, BotTarget, BotVerdict } from './bots';
import { botSelection, type BotSelection } from './botSelection.svelte';
import { EngineMethod, supportsMethod, toMoveRows } from './engineClient';
import type { MoveRow, PositionResult } from './engineClient';
import { preferredFamily } from './evaluationEngines';
import type { TurnEvaluation } from './grading';

export interface RowPreview {
  readonly position: Position;
  readonly arrows: readonly Arrow[];
  readonly side: Side;
}

export type PreviewCallback = (preview: RowPreview | null) => void;

export const NO_POSITION_KEY = '∅';

/** The running key of a target: one colon, unlike the selection's two. */
export const runningKey = (target: BotTarget): string => `${target.engineId}:${target.levelId}`;

/**
 * The key under which answers are kept: everything an engine request carries.
 * The side on roll, the dice and the checkers, and with them the cube, the
 * scores, the match length and the Crawford mark, so that an answer given at
 * one match state is never shown at another.
 */
export const positionKey = (position: Position | null | undefined): string => {
  if (!position) return NO_POSITION_KEY;
  const slots = position.points.map((s) => `${s.count}${s.owner ?? ''}`).join(',');
  const match = `${position.cubeValue}${position.cubeOwner}|${position.bottomScore}-${position.topScore}/${position.matchLength}${position.crawford ? 'c' : ''}`;
  return `${position.turn}:${position.dice.die1}-${position.dice.die2}:${slots}|${match}`;
};

/**
 * The answer the panels show: a bgvelm level when one answered, else any; the
 * deepest of them (no depth counts as -1); the first target on a tie.
 */
export const referenceOf = (analyses: readonly BotVerdict[] | null): BotVerdict | null => {
  const answered = (analyses ?? []).filter((a) => a.error === undefined);
  const preferred = answered.filter((a) => a.family === preferredFamily);
  const pool = preferred.length > 0 ? preferred : answered;
  let best: BotVerdict | null = null;
  for (const a of pool) if (best === null || (a.canonicalDepth ?? -1) > (best.canonicalDepth ?? -1)) best = a;
  return best;
};

/** The board after a play, or a throw when the play cannot be made on it. */
export const previewOf = (position: Position, side: Side, notation: string): RowPreview => {
  const steps = parseMove(notation);
  const { points, arrows } = applyNotation(position.points, side, notation);
  const applied = arrows.reduce((n, a) => n + a.count, 0);
  if (steps.length === 0 || applied !== steps.length) throw new Error(`"${notation}" cannot be played here`);
  return { position: { ...position, points, dice: { ...position.dice, movesCompleted: true } }, arrows, side };
};

export class AnalysisState {
  #position = $state.raw<Position | null>(null);
  #playedNotation = $state.raw<string | null>(null);
  #cachedEval = $state.raw<TurnEvaluation | null>(null);

  analyses = $state.raw<BotVerdict[] | null>(null);
  analyzing = $state(false);
  analyzeError = $state<string | null>(null);
  running = $state.raw<string[]>([]);
  #selectedRow = $state<number | null>(null);

  readonly #selection: BotSelection;
  readonly #onPreview: PreviewCallback | undefined;
  #key = NO_POSITION_KEY;
  #lastPreview: string | null = null;

  constructor(onPreview?: PreviewCallback, selection: BotSelection = botSelection) {
    this.#onPreview = onPreview;
    this.#selection = selection;
  }

  get position(): Position | null {
    return this.#position;
  }
  set position(next: Position | null | undefined) {
    this.#position = next ?? null;
    const key = positionKey(next);
    if (key !== this.#key) {
      this.#key = key;
      this.analyses = null;
      this.analyzeError = null;
      this.#selectedRow = null;
      this.running = [];
    }
    this.#previewChanged();
  }

  get playedNotation(): string | null {
    return this.#playedNotation;
  }
  set playedNotation(next: string | null | undefined) {
    this.#playedNotation = next ?? null;
  }

  get cachedEval(): TurnEvaluation | null {
    return this.#cachedEval;
  }
  set cachedEval(next: TurnEvaluation | null | undefined) {
    this.#cachedEval = next ?? null;
    this.#previewChanged();
  }

  get selectedRow(): number | null {
    return this.#selectedRow;
  }

  get positionKey(): string {
    return positionKey(this.#position);
  }

  readonly wantMoves = $derived(
    this.#position !== null && this.#position.dice.die1 > 0 && this.#position.dice.die2 > 0,
  );
  readonly neededMethod = $derived(this.wantMoves ? EngineMethod.EvaluateMoves : EngineMethod.EvaluatePosition);

  /** Whether a level can answer what the shown position needs. */
  canUse = (level: Pick<BotLevel, 'methods'>): boolean =>
    supportsMethod({ id: '', kind: '', methods: level.methods }, this.neededMethod);

  readonly targets: readonly BotTarget[] = $derived.by(() => {
    const out: BotTarget[] = [];
    for (const option of this.#selection.options)
      for (const level of option.levels)
        if (this.#selection.isSelected(option.engineId, level.levelId) && this.canUse(level))
          out.push({ engineId: option.engineId, engineName: option.engineName, levelId: level.levelId });
    return out;
  });

  readonly reference = $derived(referenceOf(this.analyses));
  readonly refLevel = $derived(this.reference?.levelLabel ?? '');
  readonly pOnTop = $derived(this.#position?.turn === 'top');
  readonly posValue: PositionResult | null = $derived(this.reference?.position ?? null);

  readonly moveRows: readonly MoveRow[] = $derived.by(() => {
    const moves = this.reference?.moves;
    const position = this.#position;
    if (!moves || !position || (position.turn !== 'bottom' && position.turn !== 'top')) return [];
    return toMoveRows(moves.Alternatives, position.points, position.turn, {
      ...(this.#playedNotation !== null ? { playedNotation: this.#playedNotation } : {}),
      ...(this.#selectedRow !== null ? { selectedIndex: this.#selectedRow } : {}),
    });
  });

  readonly cachedRows: readonly MoveRow[] = $derived(
    (this.#cachedEval?.moveRows ?? []).map((row, i) => ({ ...row, isSelected: i === this.#selectedRow })),
  );

  /** Starts a run over the current targets; answers land in `analyses` as they come. */
  analyze(): void {
    const position = this.#position;
    const targets = this.targets;
    if (!position || targets.length === 0) return;
    const key = this.#key;
    this.analyzing = true;
    this.analyzeError = null;
    this.running = targets.map(runningKey);
    this.analyses = [];
    const slots: (BotVerdict | undefined)[] = targets.map(() => undefined);
    let left = targets.length;
    for (const [i, target] of targets.entries()) {
      compareBots(position, [target])
        .then(([answer]) => {
          if (this.#key !== key || !answer) return;
          slots[i] = answer;
          this.analyses = slots.filter((a): a is BotVerdict => a !== undefined);
          this.#previewChanged();
        })
        .catch((cause: unknown) => {
          this.analyzeError = failureText(cause);
          logger.error('engine analysis failed', cause);
        })
        .finally(() => {
          const k = runningKey(target);
          this.running = this.running.filter((r) => r !== k);
          left -= 1;
          if (left === 0) this.analyzing = false;
        });
    }
  }

  /** Selects a row, or clears the selection when that row is selected. */
  select(index: number): void {
    this.#selectedRow = this.#selectedRow === index ? null : index;
    this.#previewChanged();
  }

  /** The rows the preview reads: the cached turn's when there is one, else the reference's. */
  get shownRows(): readonly MoveRow[] {
    return this.#cachedEval ? this.cachedRows : this.moveRows;
  }

  #previewChanged(): void {
    // The screens write the inputs from their effects: what is read here must not become theirs.
    untrack(() => this.#sendPreview());
  }

  #sendPreview(): void {
    if (!this.#onPreview) return;
    const position = this.#position;
    const row = this.#selectedRow === null ? undefined : this.shownRows[this.#selectedRow];
    const side = position?.turn;
    const signature = row && position && (side === 'bottom' || side === 'top') ? `${this.#key}|${row.notation}` : null;
    if (signature === this.#lastPreview) return;
    this.#lastPreview = signature;
    if (signature === null || !row || !position || (side !== 'bottom' && side !== 'top')) {
      this.#onPreview(null);
      return;
    }
    try {
      this.#onPreview(previewOf(position, side, row.notation));
    } catch (cause) {
      logger.error(`the board preview for "${row.notation}" could not be built`, cause);
      this.#onPreview(null);
    }
  }
}
