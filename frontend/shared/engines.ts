// The engines the host can run and the levels each one describes, as the
// engine list and an engine's `describe` reply name them.

import type { EngineConfig } from '../host';

/** One engine the host can run, as `list_engines` names it. */
export type EngineEntry = EngineConfig;

export type LevelKind = 'ply' | 'roller' | 'roller_plus' | 'rollout';

export interface EngineLevel {
  readonly id: string;
  readonly kind: LevelKind | string;
  readonly plyDepth?: number;
  readonly displayName?: string;
  readonly methods?: readonly string[];
}

export interface EngineConventions {
  readonly plyBase?: number;
  readonly plyCounting?: string;
}

export interface EngineDescription {
  readonly engine: { readonly family?: string; readonly [extra: string]: unknown };
  readonly levels: readonly EngineLevel[];
  readonly conventions: EngineConventions;
}

/** One engine level a bot can play at, as the play screen's catalogue lists it. */
export interface CatalogueOption {
  readonly id: string;
  readonly name: string;
  readonly engineId: string;
  readonly family: string;
  readonly levelId: string;
  readonly canonicalDepth: number | null;
  readonly plyDepth: number | null;
  readonly evaluationEngineId: number | null;
}
