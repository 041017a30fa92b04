// What the benches of the review screen share: matches of random legal plays
// written as .mat text, a match imported and graded through the page, and the
// engine requests of a grading sent again without the page.
import { writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { callCommand, eventually, openPage } from './host.mjs';

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/** The page's model, loaded through Vite as the page has it. */
export async function loadModel() {
  const vite = await createServer({
    configFile: false,
    root: frontend,
    logLevel: 'silent',
    server: { middlewareMode: true, hmr: false, ws: false },
    appType: 'custom',
  });
  try {
    return await vite.ssrLoadModule('/model/index.ts');
  } finally {
    await vite.close();
  }
}

/**
 * A match of random legal plays from a fixed seed, each game ended after
 * `plays` turns by a double and a drop (or earlier when it is borne off),
 * written as .mat text by the model. In a 1-point match no one may double, so
 * there the game just ends, won by the side not on roll.
 */
export function matText(model, games, plays, matchLength) {
  let seed = 7;
  const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
  const out = [];
  const score = [0, 0];
  for (let g = 0; g < games; g++) {
    let points = model.startPosition().points;
    let side = g % 2 ? 'top' : 'bottom';
    const turns = [];
    while (turns.length < plays && model.winnerOf(points) === null) {
      const [d1, d2] = [1 + rand(6), 1 + rand(6)];
      const legal = model.legalPlays(points, side, d1, d2);
      const play = legal.length ? legal[rand(legal.length)] : { moves: [] };
      const notation = model.formatMove(points, side, play);
      turns.push({
        player: side === 'bottom' ? 0 : 1,
        action: 'normal',
        die1: d1,
        die2: d2,
        moves: model.parseMove(notation),
        notation,
      });
      for (const m of play.moves)
        points = model.applyStep(points, m.from === 25 ? (side === 'bottom' ? 25 : 0) : m.from, m.die, side).points;
      side = model.opponentOf(side);
    }
    let winner = model.winnerOf(points);
    if (winner === null && matchLength === 1) {
      winner = model.opponentOf(side);
    } else if (winner === null) {
      winner = side;
      turns.push({ player: side === 'bottom' ? 0 : 1, action: 'double', moves: [], cubeValue: 2 });
      turns.push({ player: side === 'bottom' ? 1 : 0, action: 'drop', moves: [] });
    }
    const w = winner === 'bottom' ? 0 : 1;
    out.push({
      gameNumber: g + 1,
      score1Before: score[0],
      score2Before: score[1],
      turns,
      winnerPlayer: w,
      pointsWon: 1,
    });
    score[w]++;
  }
  return model.writeMat({ matchLength, player1: 'Ann', player2: 'Bo', games: out });
}

export const gradeButton = (page) => page.getByTestId('grade-button');

/** Opens the review screen and imports `text`; returns the page and the match id. */
export async function imported(host, work, name, text) {
  const p = await openPage(host, '/app/review', { waitFor: '[data-testid="review-screen"]' });
  const file = join(work, name);
  writeFileSync(file, text);
  await p.page.locator('input[type="file"]').setInputFiles(file);
  await p.page.getByTestId('game-review').waitFor({ timeout: 60000 });
  await eventually(async () => (await gradeButton(p.page).isEnabled()) === true, { timeout: 60000, what: 'a grader' });
  return { p, id: await p.page.getByTestId('review-open').getAttribute('data-match') };
}

/** Leaves the promise `make(arg)` makes in the page, to be read by `armed` after the action it waits for. */
export const arm = (page, make, arg) =>
  page.evaluate(([source, a]) => void (window.__armed = (0, eval)(source)(a)), [make.toString(), arg]);
export const armed = (page) => page.evaluate(() => window.__armed);

/**
 * Grades the open match; the click to "Re-analyze" (seen in the page) and the
 * longest task meanwhile. With `trace`, also each engine request the page
 * sends meanwhile: when it was asked and answered (from the click), its
 * arguments, how long it waited in the browser before it was sent and how
 * long from then to the host's first byte back.
 */
export async function grade(page, { trace = false } = {}) {
  await arm(
    page,
    (trace) =>
      new Promise((resolve) => {
        let longest = 0;
        new PerformanceObserver((l) => {
          for (const e of l.getEntries()) longest = Math.max(longest, e.duration);
        }).observe({ type: 'longtask' });
        const requests = [];
        let from = 0;
        const plain = window.fetch;
        // The transport looks the fetch up at each call, so the wrapper sees every request.
        if (trace) {
          performance.setResourceTimingBufferSize(100000);
          performance.clearResourceTimings();
          window.fetch = async (url, init) => {
            if (!String(url).endsWith('/engine_request')) return plain(url, init);
            const entry = { asked: performance.now() - from, args: JSON.parse(init.body) };
            requests.push(entry);
            const reply = await plain(url, init);
            entry.answered = performance.now() - from;
            return reply;
          };
        }
        const button = document.querySelector('[data-testid="grade-button"]');
        button.addEventListener(
          'click',
          (e) => {
            from = e.timeStamp;
            new MutationObserver((_, o) => {
              if (button.textContent.trim() !== 'Re-analyze') return;
              o.disconnect();
              const wall = performance.now() - from;
              window.fetch = plain;
              // The browser's side of each request: from the call to its sending (a wait for a
              // connection among them) and from its sending to the host's first byte back.
              const sent = performance
                .getEntriesByType('resource')
                .filter((r) => r.name.endsWith('/engine_request'))
                .map((r) => ({ queued: r.requestStart - r.startTime, host: r.responseStart - r.requestStart }));
              requests.forEach((r, i) => Object.assign(r, sent[i]));
              // Long tasks are reported a little after they end.
              setTimeout(() => resolve({ wall, longest, requests }), 200);
            }).observe(button, { childList: true, characterData: true, subtree: true });
          },
          { once: true, capture: true },
        );
      }),
    trace,
  );
  await gradeButton(page).click();
  return armed(page);
}

export const engineRequests = (commands) =>
  commands.filter((c) => c.command === 'engine_request' && c.args.method !== 'describe').map((c) => c.args);

/** The engine requests of a grading, posted again straight to the host, `width` at a time. */
export async function straight(host, commands, width) {
  const asked = engineRequests(commands);
  let next = 0;
  const started = Date.now();
  await Promise.all(
    Array.from({ length: width }, async () => {
      while (next < asked.length) await callCommand(host, 'engine_request', asked[next++]);
    }),
  );
  return { wall: Date.now() - started, requests: asked.length };
}

/** The same, fetched by the page itself: the floor the browser's own round trips set for it. */
export const straightFromPage = (page, host, commands, width) =>
  page.evaluate(
    async ([asked, token, width]) => {
      let next = 0;
      const started = performance.now();
      await Promise.all(
        Array.from({ length: width }, async () => {
          while (next < asked.length) {
            const reply = await fetch('/engine_request', {
              method: 'POST',
              headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
              body: JSON.stringify(asked[next++]),
            });
            await reply.json();
          }
        }),
      );
      return { wall: performance.now() - started, requests: asked.length };
    },
    [engineRequests(commands), host.token, width],
  );
