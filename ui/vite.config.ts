import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build output (dist/) is compressed into the executable's asset table; the development
// server's address is part of the application configuration.
export default defineConfig({
  plugins: [react()],
  server: { port: 5173, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
  test: { include: ['src/**/*.test.ts', 'src/**/*.test.tsx'], environment: 'node' },
});
