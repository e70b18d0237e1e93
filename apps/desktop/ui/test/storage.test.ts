import { beforeEach, describe, expect, it } from 'vitest';
import { readAutoRefresh, readStoredRoot, readText, STORAGE_KEYS, writeText } from '../src/shell/storage';

beforeEach(() => localStorage.clear());

describe('local storage', () => {
  it('uses the documented keys', () => {
    expect(Object.values(STORAGE_KEYS)).toEqual([
      'larkspan.root',
      'larkspan.autoRefresh',
      'larkspan.theme',
      'larkspan.notifications.enabled',
      'larkspan.notifications.policy',
      'larkspan.notifications.history',
      'larkspan.enroll.endpoint',
      'larkspan.enroll.org',
      'larkspan.enroll.kind',
      'larkspan.replay.endpoint',
      'larkspan.replay.org',
      'larkspan.replay.workspace',
      'larkspan.replay.mergePolicy',
      'larkspan.replay.forceEnv',
    ]);
  });

  it.each([
    [null, true],
    ['true', true],
    ['false', false],
    ['FALSE', true],
  ])('autoRefresh %j reads as live refresh %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('larkspan.autoRefresh', stored);
    expect(readAutoRefresh(localStorage)).toBe(expected);
  });

  it('treats a refusing store as empty and keeps working', () => {
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
      removeItem() {},
    };
    expect(readStoredRoot(refusing)).toBe('');
    expect(() => writeText(refusing, STORAGE_KEYS.root, '/w')).not.toThrow();
    expect(readText(refusing, STORAGE_KEYS.root)).toBeNull();
  });
});
