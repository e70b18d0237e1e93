import { describe, expect, it } from 'vitest';
import { withJobRow } from '../src/shared/jobRows';

describe('a tracked job and its row in the loaded list', () => {
  const list = { limit: 10, jobs: [{ job_id: 1, status: 'queued' }, { job_id: 2, status: 'failed' }] };

  it('takes the tracker\'s newer answer into the row with the same id only', () => {
    expect(withJobRow(list, { job_id: 1, status: 'completed' })).toEqual({
      limit: 10,
      jobs: [{ job_id: 1, status: 'completed' }, { job_id: 2, status: 'failed' }],
    });
  });

  it.each([
    ['a job the list does not hold', list, { job_id: 3, status: 'running' }],
    ['no tracked job', list, null],
    ['no list loaded', null, { job_id: 1, status: 'completed' }],
  ])('leaves the list as it is for %s', (_name, shown, job) => {
    expect(withJobRow(shown, job)).toBe(shown);
  });
});
