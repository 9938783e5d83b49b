import { defineConfig } from 'vitest/config';

// Browser tests: the built page (../dist, or PARLEVO_DIST_DIR) in Debian's
// Chromium, with a fake desktop host. One file at a time: each starts a browser.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
