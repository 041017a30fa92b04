import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// One page, one script, one style sheet: the host embeds exactly this output.
export default defineConfig({
  base: '/',
  plugins: [svelte(), svelteTesting()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css'))
            ? 'assets/index-[hash].css'
            : 'assets/[name]-[hash][extname]',
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    // Deadlines, not measures: the suite also runs on busy and small machines.
    testTimeout: 60000,
    hookTimeout: 60000,
    setupFiles: ['app/testing/deadlines.ts'],
    include: ['{app,host,model,board,analysis,play,archive,peer}/**/*.test.ts'],
    // The browser benches under e2e/ are node scripts against the real host, run by scripts/bench.
    benchmark: { include: ['{app,model,board,analysis,play,archive,peer}/**/*.bench.ts'] },
  },
});
