// The chosen screen in the browser's address and history, when the page is
// served under /app. Inside the desktop shell the page sits at the root and
// the screen lives in memory only.

export const Screen = {
  Home: 'home',
  Play: 'play',
  Setup: 'setup',
  Review: 'review',
  Transcribe: 'transcribe',
  Settings: 'settings',
} as const;
export type Screen = (typeof Screen)[keyof typeof Screen];

const PREFIX = '/app';
const screens: readonly string[] = Object.values(Screen);

export function routingActive(): boolean {
  return typeof window !== 'undefined' && window.location.pathname.startsWith(PREFIX);
}

export function readRoute(): Screen | null {
  if (!routingActive()) return null;
  const rest = window.location.pathname.slice(PREFIX.length).replace(/^\/+|\/+$/g, '');
  if (rest === '') return Screen.Home;
  return screens.includes(rest) ? (rest as Screen) : null;
}

export function routeOf(screen: Screen): string {
  return screen === Screen.Home ? `${PREFIX}/` : `${PREFIX}/${screen}`;
}

export function writeRoute(screen: Screen, mode: 'push' | 'replace' = 'push'): void {
  if (!routingActive()) return;
  const route = routeOf(screen);
  if (window.location.pathname === route) return;
  const url = route + window.location.search;
  if (mode === 'replace') window.history.replaceState({}, '', url);
  else window.history.pushState({}, '', url);
}

export function watchRoute(callback: (screen: Screen) => void): () => void {
  if (!routingActive()) return () => {};
  const onPop = () => {
    const screen = readRoute();
    if (screen) callback(screen);
  };
  window.addEventListener('popstate', onPop);
  return () => window.removeEventListener('popstate', onPop);
}
