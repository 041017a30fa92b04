import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// One page and one style sheet; the page's script holds what the home screen
// needs, and every other screen comes as scripts of its own, fetched when it
// is first opened (with the scripts it shares with other screens preloaded
// beside it). The host embeds exactly this output.
export default defineConfig({
  base: '/',
  plugins: [svelte(), svelteTesting()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      // A component module does nothing when it is loaded; it acts only when
      // mounted. Declared so, the components a folder's index re-exports are
      // left out of every chunk that does not use them, and home's script
      // carries no screen it does not draw.
      treeshake: { moduleSideEffects: (id: string) => !id.endsWith('.svelte') },
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css'))
            ? 'assets/index-[hash].css'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    // Deadlines, not measures: the suite also runs on busy and small machines.
    testTimeout: 60000,
    hookTimeout: 60000,
    setupFiles: ['app/testing/deadlines.ts'],
    include: ['{app,host,model,board,shared,analysis,play,archive,peer}/**/*.test.ts'],
    // The browser benches under e2e/ are node scripts against the real host, run by scripts/bench.
    benchmark: { include: ['{app,model,board,shared,analysis,play,archive,peer}/**/*.bench.ts'] },
  },
});
