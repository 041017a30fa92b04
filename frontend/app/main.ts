import { mount } from 'svelte';
import AppShell from './AppShell.svelte';
import { setHostLogSink, shellLogSink } from './logger';
import { insideShell } from './transport';
import './app.css';
import '../assets/sounds';

// Inside the shell the page's warnings and errors also go to the host's log.
const bridge = window.__BRINDLEMAR__;
if (insideShell() && bridge) setHostLogSink(shellLogSink((cmd, args) => bridge.invoke(cmd, args)));

const target = document.getElementById('app');
if (target) mount(AppShell, { target });
