/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import { defaultServiceOrigin, normalizeOrigin, siteLinks } from './src/settings';

const serviceOrigin = normalizeOrigin(process.env.PARLEVO_SERVICE_ORIGIN || defaultServiceOrigin);
const interWeb = fileURLToPath(new URL('./node_modules/inter-ui/Inter (web)', import.meta.url));

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// index.html names the maker's addresses as {{name}}; they come from the
// settings module so that every address lives in one place.
function siteLinksInHtml(): Plugin {
  return {
    name: 'parlevo-site-links',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        return html.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => {
          if (!(name in siteLinks)) throw new Error(`index.html names an unknown address: ${whole}`);
          return escapeHtml(siteLinks[name as keyof typeof siteLinks]);
        });
      },
    },
  };
}

// The page's files keep fixed paths (the app embeds exactly these): fonts
// under assets/font/, images under assets/ with their own names, the
// stylesheet and the five script modules with a content hash.
function chunkOf(id: string): string | undefined {
  if (id.includes('/node_modules/preact/')) return 'preact';
  if (id.includes('/src/store')) return 'store';
  if (id.includes('/src/wizard/') || id.includes('/src/settings')) return 'wizard';
  if (id.includes('/src/steps/')) return 'steps';
  return undefined;
}

export default defineConfig({
  base: './',
  define: {
    __PARLEVO_SERVICE_ORIGIN__: JSON.stringify(serviceOrigin),
  },
  resolve: {
    alias: { '@inter': interWeb },
  },
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [siteLinksInHtml()],
  build: {
    // ../dist by default; each CMake build tree builds its own copy, since the
    // service origin compiled into the page is a setting of that tree.
    outDir: process.env.PARLEVO_DIST_DIR || '../dist',
    emptyOutDir: true,
    modulePreload: false,
    target: 'es2020',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        manualChunks: chunkOf,
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (asset) => {
          const name = asset.names[0] ?? '';
          if (/\.woff2?$/.test(name)) return 'assets/font/[name][extname]';
          if (/\.css$/.test(name)) return 'assets/[name]-[hash][extname]';
          return 'assets/[name][extname]';
        },
      },
    },
  },
  server: { port: 3001, strictPort: true },
  test: {
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
