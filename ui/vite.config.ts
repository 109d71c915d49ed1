import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { INTERFACE_POLICY } from './src/pagePolicy.ts';

// The page's content security policy, first in its head so that it governs everything after it.
const pagePolicy: Plugin = {
  name: 'tallowmere-page-policy',
  transformIndexHtml: () => [{ tag: 'meta', attrs: { 'http-equiv': 'Content-Security-Policy', content: INTERFACE_POLICY }, injectTo: 'head-prepend' }],
};

// The build output (dist/) is compressed into the executable's asset table; the development
// server's address is part of the application configuration.
export default defineConfig({
  plugins: [pagePolicy, react()],
  // Chart pages carry the charting library inline; its package exports only module entry points.
  resolve: {
    alias: [{ find: /^chart-umd-text/, replacement: decodeURIComponent(new URL('./node_modules/chart.js/dist/chart.umd.min.js', import.meta.url).pathname) }],
  },
  server: { port: 5173, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The PDF renderer's worker script is the asset "/assets/pdf.worker-<hash>.mjs".
    rollupOptions: {
      output: {
        assetFileNames: (asset) => (/^pdf\.worker(\.min)?\.mjs$/.test(asset.names?.[0] ?? '') ? 'assets/pdf.worker-[hash].mjs' : 'assets/[name]-[hash][extname]'),
      },
    },
  },
  // Generous: a busy machine stretches the heavier cases (100 MiB bodies, PDFs) well past the default.
  test: { include: ['src/**/*.test.ts', 'src/**/*.test.tsx'], environment: 'node', testTimeout: 30_000 },
});
