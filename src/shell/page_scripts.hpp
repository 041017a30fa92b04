#pragma once
// Scripts the window injects into the app's own page, at document start.
namespace br::shell {

// Defines `window.__BRINDLEMAR__`, the page's end of the command bridge:
// invoke(cmd, args) -> Promise, and the event registry the host feeds.
inline constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.__BRINDLEMAR__) return;
  const listeners = new Map();
  const post = (cmd, args) => window.webkit.messageHandlers.brindlemar
    .postMessage({ cmd, args: args ?? {} })
    .then((r) => (r && r.ok ? r.value : Promise.reject(r ? r.error : 'no reply from the host')));
  const bridge = {
    invoke: post,
    async listen(event, handler) {
      const id = await post('plugin:event|listen', { event });
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return async () => {
        listeners.get(event)?.delete(id);
        await post('plugin:event|unlisten', { event, eventId: id });
      };
    },
    emit(event, payload) {
      for (const handler of listeners.get(event)?.values() ?? []) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__BRINDLEMAR__', { value: Object.freeze(bridge) });
})();
)JS";

// Hands links meant for a new window to the system browser through the
// opener: primary button, not already cancelled, no Meta or Alt, an address,
// target _blank or Ctrl/Shift held, and a scheme the opener knows.
inline constexpr const char* kLinkScript = R"JS(
document.addEventListener('click', (e) => {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const a = e.target instanceof Element ? e.target.closest('a') : null;
  if (!a || !a.href) return;
  if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
  let url;
  try { url = new URL(a.href, location.href); } catch { return; }
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  e.preventDefault();
  window.__BRINDLEMAR__.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.warn('[br] open_url', err));
});
)JS";

}  // namespace br::shell
