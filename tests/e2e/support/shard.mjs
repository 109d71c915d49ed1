// The tests of a long file split over several ctest tests, so each runs within its time limit on
// a loaded machine: TM_E2E_SHARD="k/n" runs the file's k-th of every n tests, in file order, and
// leaves the others out; without it every test runs.
import { test as nodeTest } from 'node:test';

const [index, total] = (process.env.TM_E2E_SHARD ?? '1/1').split('/').map(Number);
let seen = 0;

export function test(...args) {
  const mine = seen % total === index - 1;
  seen += 1;
  return mine ? nodeTest(...args) : undefined;
}
