// The review suite's own sums over the engine replies of a graded match: each
// side's decisions, equity lost, blunders and performance rating, the running
// rating turn by turn and each turn's win chance and error, worked out from
// the plain rules rather than read from the page.

/** Errors are kept in whole thousandths, as the archive stores them. */
const thousandths = (x) => Math.round(Math.abs(x) * 1000) / 1000;

export const pr = (side) => (side.decisions === 0 ? null : (side.lost / side.decisions) * 500);
export const elo = (rating) => Math.round(732 + 2000 / (1 + Math.exp(0.08 * rating - 1.12)));

const trivialCube = ({ NoDoubleEquity: nd, TakeEquity: t, DropEquity: d }) =>
  Math.abs(nd - t) <= 0.001 || nd - t > 0.2 || nd - d > 0.2 || (nd < -0.9 && t < -0.9);

/**
 * `games`: per game, per turn `{ player, action, cubeOwner, plays, playedError, cube }`
 * (as the page probe ties them). Returns the match's sides, the running PR one item a turn,
 * and per game the turns' win chance (Bottom's) and largest error.
 */
export function reviewSums(games, matchLength) {
  const factor = matchLength === 1 ? 1.5 : 1;
  const blank = () => ({ chequer: 0, cube: 0, lost: 0, decisions: 0, blunders: 0 });
  const sides = { bottom: blank(), top: blank() };
  const running = [];
  const perGame = games.map((turns) => {
    let pending = null;
    return turns.map((t) => {
      const side = sides[t.player];
      const count = (error) => {
        side.lost += error * factor;
        side.decisions++;
        if (error * factor >= 0.08) side.blunders++;
      };
      const moveError = t.playedError === null ? null : thousandths(t.playedError);
      if (t.plays && t.plays.length >= 2 && t.plays[0].equity - t.plays.at(-1).equity >= 0.001) {
        count(moveError ?? 0);
        side.chequer++;
      }
      let cubeError = null;
      if (t.cube) {
        const { NoDoubleEquity: nd, TakeEquity: take, DropEquity: drop } = t.cube;
        const low = Math.min(take, drop);
        const best = Math.max(nd, low);
        cubeError = { double: best - low, take: take - low, drop: drop - low }[t.action] ?? best - nd;
        if (t.action === 'take' || t.action === 'drop') {
          if (pending) {
            count(Math.max(0, cubeError));
            side.cube++;
          }
          pending = null;
        } else if (
          (t.cubeOwner === 'center' || t.cubeOwner === t.player) &&
          (t.action === 'double' || !trivialCube(t.cube))
        ) {
          count(Math.max(0, cubeError));
          side.cube++;
        }
        if (t.action === 'double') pending = t.cube;
      }
      running.push({ bottom: pr(sides.bottom), top: pr(sides.top) });
      const best = t.plays?.[0];
      const errors = [moveError, cubeError === null ? null : thousandths(cubeError)].filter((e) => e !== null);
      return {
        chance: best === undefined ? null : t.player === 'bottom' ? best.winProb : 1 - best.winProb,
        moveError,
        largest: errors.length ? Math.max(...errors) : null,
      };
    });
  });
  return { sides, running, games: perGame };
}

/** The severity a chart dot shows for a turn's largest error. */
export const severity = (error) =>
  error === null ? 'none' : error >= 0.08 ? 'blunder' : error >= 0.04 ? 'bad' : error >= 0.015 ? 'doubtful' : 'clean';

/** Plot places of the rating chart: x by index in 320 units, y 76 at 0 up to the scale top at 0. */
export function prChartPoints(running, side) {
  const values = running.map((r) => r.top).concat(running.map((r) => r.bottom));
  const top = Math.max(10, 1.15 * Math.max(0, ...values.filter((v) => v !== null)));
  const n = running.length;
  return running.flatMap((r, i) =>
    r[side] === null ? [] : [[n > 1 ? (i / (n - 1)) * 320 : 160, Math.min(76, Math.max(0, 76 - (r[side] / top) * 76))]],
  );
}
