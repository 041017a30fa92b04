// The archive and library benchmarks' one measure: on the loaded home screen,
// the route change the top bar's links make, timed in the page to the frame
// after `selector` is in the document. With `command`, also that command's
// share: from its request to its answer, as the page saw it.
import { openPage } from './host.mjs';

export async function timeRouteChange(host, path, selector, command) {
  const p = await openPage(host, '/app/', { waitFor: '.topbar' });
  const ms = await p.page.evaluate(
    ([to, wanted]) =>
      new Promise((done) => {
        const started = performance.now();
        const check = () => {
          if (document.querySelector(wanted)) requestAnimationFrame(() => done(performance.now() - started));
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
        (name) =>
          performance
            .getEntriesByType('resource')
            .filter((e) => e.name.endsWith(`/${name}`))
            .reduce((sum, e) => sum + (e.responseEnd - e.startTime), 0),
        command,
      )
    : 0;
  await p.close();
  return command ? { ms, share } : ms;
}
