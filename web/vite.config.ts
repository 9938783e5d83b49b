import { defineConfig } from 'vite';

// The page is served from the app's private origin and embedded in the executable,
// so it is built into ../dist with plain relative asset paths.
export default defineConfig({
  base: './',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    modulePreload: false,
    target: 'es2020',
  },
  server: { port: 3001, strictPort: true },
});
