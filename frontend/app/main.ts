import { mount } from 'svelte';
import { currentHost, hostContext } from '../host';
import AppShell from './AppShell.svelte';
import { logger, setHostLogSink, shellLogSink } from './logger';
import { hostPlatform } from './platform';
import './app.css';
import '../assets/sounds';

// Inside the shell the page's warnings and errors also go to the host's log.
const host = currentHost();
const bridge = window.__BRINDLEMAR__;
if (host.insideShell() && bridge) setHostLogSink(shellLogSink((cmd, args) => bridge.invoke(cmd, args)));

const target = document.getElementById('app');
if (target) mount(AppShell, { target, context: hostContext(host) });

// One console line naming the host the page talks to, once it has answered
// (after the platform, which start-up asks for first).
hostPlatform()
  .then((platform) =>
    host
      .buildInfo()
      .then((build) =>
        logger.info(
          `Brindlemar Desktop ${build.version} (${build.commit}) on ${platform}` +
            (window.isSecureContext && crypto.subtle ? ', secure context' : ''),
        ),
      ),
  )
  .catch((cause) => logger.error('cannot read the build information', cause));
