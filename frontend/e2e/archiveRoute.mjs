// The archive and library benchmarks' one measure: on the loaded home screen,
// the route change the top bar's links make, timed in the page to the frame
// after `selector` is in the document. With `command`, also that command's
// share: from its request to its answer, as the page saw it.
import { eventually, openPage } from './host.mjs';

export async function timeRouteChange(host, path, selector, command) {
  const p = await openPage(host, '/app/', { waitFor: '.topbar' });
  // The home screen's own reads answered first, so the route's reads queue behind nothing.
  await eventually(() => p.commands.length > 0 && p.answered.length === p.commands.length, {
    what: "the home screen's reads",
  });
  const { ms, from } = await p.page.evaluate(
    ([to, wanted]) =>
      new Promise((done) => {
        const started = performance.now();
        const check = () => {
          if (document.querySelector(wanted))
            requestAnimationFrame(() => done({ ms: performance.now() - started, from: started }));
          else requestAnimationFrame(check);
        };
        history.pushState({}, '', to);
        dispatchEvent(new PopStateEvent('popstate'));
        check();
      }),
    [path, selector],
  );
  const share = command
    ? await p.page.evaluate(
        // Only the reads the route change made: the page read the list once already when it opened.
        ([name, since]) =>
          performance
            .getEntriesByType('resource')
            .filter((e) => e.name.endsWith(`/${name}`) && e.startTime >= since)
            .reduce((sum, e) => sum + (e.responseEnd - e.startTime), 0),
        [command, from],
      )
    : 0;
  await p.close();
  return command ? { ms, share } : ms;
}
