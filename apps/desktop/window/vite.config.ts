import { defineConfig } from 'vitest/config';

// Preact through esbuild's automatic JSX runtime; the built page goes to dist/,
// which the desktop program embeds.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
  test: {
    environment: 'jsdom',
    include: ['tests/*.test.ts', 'tests/*.test.tsx'],
    // Tests wait on their own events; the time limit only stops a hung test,
    // and a busy machine must not trip it.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
