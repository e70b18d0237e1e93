import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['browser-test/**/*.test.ts'],
    // A guard against a hang, not a speed goal: on two loaded cores a panel's whole
    // walk-through takes more than half a minute.
    testTimeout: 120000,
    hookTimeout: 60000,
    // A poll waits for the page, not for a goal: a loaded machine's page can take seconds.
    expect: { poll: { timeout: 10000 } },
    fileParallelism: false,
  },
});
