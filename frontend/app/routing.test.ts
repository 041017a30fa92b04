import { afterEach, describe, expect, it, vi } from 'vitest';
import { readRoute, routingActive, watchRoute, writeRoute } from './routing';

afterEach(() => window.history.replaceState({}, '', '/'));

describe('routing', () => {
  it.each([
    ['/app/', 'home'],
    ['/app', 'home'],
    ['/app//review/', 'review'],
    ['/app/settings', 'settings'],
    ['/app/nowhere', null],
    ['/', null],
    ['/review', null],
  ])('%s reads as %s', (path, screen) => {
    window.history.replaceState({}, '', path);
    expect(readRoute()).toBe(screen);
  });

  it('keeps the query, replaces or pushes, and adds nothing when the path is already the route', () => {
    window.history.replaceState({}, '', '/app?x=1');
    const start = window.history.length;
    writeRoute('home', 'replace');
    expect(window.location.pathname + window.location.search).toBe('/app/?x=1');
    expect(window.history.length).toBe(start);
    writeRoute('review');
    expect(window.location.pathname + window.location.search).toBe('/app/review?x=1');
    expect(window.history.length).toBe(start + 1);
    writeRoute('review');
    expect(window.history.length).toBe(start + 1);
  });

  it('does nothing at the site root, as inside the desktop shell', () => {
    window.history.replaceState({}, '', '/');
    const start = window.history.length;
    expect(routingActive()).toBe(false);
    writeRoute('settings');
    expect(window.location.pathname).toBe('/');
    expect(window.history.length).toBe(start);
    const callback = vi.fn();
    watchRoute(callback)();
    window.dispatchEvent(new PopStateEvent('popstate'));
    expect(callback).not.toHaveBeenCalled();
  });

  it('reports moves through the history until the watch ends', () => {
    window.history.replaceState({}, '', '/app/');
    const callback = vi.fn();
    const stop = watchRoute(callback);
    window.history.replaceState({}, '', '/app/transcribe');
    window.dispatchEvent(new PopStateEvent('popstate'));
    window.history.replaceState({}, '', '/app/nowhere');
    window.dispatchEvent(new PopStateEvent('popstate'));
    stop();
    window.dispatchEvent(new PopStateEvent('popstate'));
    expect(callback.mock.calls).toEqual([['transcribe']]);
  });
});
