// The archive and library benchmarks' one measure: on the loaded home screen,
// the route change the top bar's links make, timed in the page to the frame
// after `selector` is in the document.
import { openPage } from './host.mjs';

export async function timeRouteChange(host, path, selector) {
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
  await p.close();
  return ms;
}
