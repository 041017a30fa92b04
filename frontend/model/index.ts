// The game model's one public surface: import from here, not from the modules.
export * from './types';
export { ok, err, modelError, unwrap } from './result';
export {
  CHECKERS_PER_SIDE,
  winMultiplier,
  emptyPoints,
  startPosition,
  setSlotCount,
  freeMove,
  barSlot,
  offSlot,
  opponentOf,
  slotOfOwnPoint,
  pipCounts,
  borneOff,
  isClosedOut,
  passRecord,
  allHome,
  bearOffAllowed,
  checkStep,
  applyStep,
  undoStep,
  canClearBar,
  hasContact,
  allInHome,
  isRaceBearOff,
  winnerOf,
  winTypeOf,
  winTypeForPoints,
  gameResult,
  applyGameResult,
  nextCrawford,
  isCrawfordGame,
} from './position';
export { legalPlays, onlyPlay, toPlayMoves, playResultKey, boardResultKey } from './plays';
export {
  positionIds,
  positionFromIds,
  parsePositionIds,
  encodePositionId,
  encodeMatchId,
  engineMatchId,
  decodePositionId,
  parsePositionId,
  pointsFromPositionId,
  mirrorPoints,
  decodeMatchId,
  parseMatchId,
} from './ids';
export { formatMove, parseMove, pointLabel } from './notation';
export { canDouble, withDoubleOffered, acceptDouble, dropResult } from './cube';
export {
  ReplayBoard,
  replayMatch,
  replayGame,
  applyTurn,
  crawfordFlags,
  applyNotation,
  turnArrows,
  canonicalNotation,
  sideOfPlayer,
  playerOfSide,
  matchHeader,
  MATCH_HEADER_FIELDS,
} from './replay';
export type { AppliedMove, TurnOnBoard } from './replay';
export { readMat } from './matRead';
export { checkMat, parseMat, type CheckedMat } from './matCheck';
export { writeMat, replayToMat } from './matWrite';
export { toXgid } from './xgid';
export { stepSequences, nextSteps, boardKey } from './steps';
