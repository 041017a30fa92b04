// The real host: the typed commands over the page's one transport.
import { createHost, type Host } from './host';
import { insideShell, invokeCommand, invokeEngine, listenEvent } from './transport';

export const transportHost = (): Host =>
  createHost({
    insideShell,
    command: invokeCommand,
    engine: invokeEngine,
    listen: (event, handler) => listenEvent(event, (e) => handler(e.payload)),
  });
