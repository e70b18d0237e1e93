// What every response guard is built from: the disclosure flags many replies share, small
// readers of an untyped reply and the guard makers.
import { containsSensitiveWord } from '../text-tests';

export type Rec = Record<string, unknown>;
export type Guard = (result: unknown) => void;

export const CONTENT_FLAGS = ['file_contents_returned', 'secret_values_returned'];
export const TOKEN_AND_CONTENT_FLAGS = ['token_path_returned', 'token_value_returned', ...CONTENT_FLAGS];

export const HISTORY_FLAGS = [
  'detail_json_returned',
  'ciphertext_bodies_returned',
  'ciphertext_hex_returned',
  'token_value_returned',
  'credential_values_returned',
  'remote_paths_returned',
  'target_paths_returned',
  ...CONTENT_FLAGS,
];

export const PERMISSION_STATES = ['granted', 'denied', 'prompt', 'prompt-with-rationale'];
export const PLATFORMS = ['windows', 'macos', 'linux', 'unknown'];
export const RUNTIME_CHANNELS = ['debug', 'release'];

export function isObject(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function rec(value: unknown): Rec {
  return isObject(value) ? value : {};
}

export function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function refuse(text: string): never {
  throw new Error(text);
}

export function firstTrueFlag(value: unknown, flags: readonly string[]): string | undefined {
  const record = rec(value);
  return flags.find((flag) => record[flag] === true);
}

export function anyTrue(value: unknown, flags: readonly string[]): boolean {
  return firstTrueFlag(value, flags) !== undefined;
}

export function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function sensitive(value: unknown): boolean {
  return typeof value === 'string' && containsSensitiveWord(value);
}

export function isWholeInRange(value: unknown, low: number, high: number): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high;
}

// A guard made of one refusal text and one predicate that says when to refuse.
export function simple(refusal: string, refused: (r: Rec) => boolean): Guard {
  return (result) => {
    if (refused(rec(result))) refuse(refusal);
  };
}

export function flagsGuard(refusal: string, flags: readonly string[]): Guard {
  return simple(refusal, (r) => anyTrue(r, flags));
}

export function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

export function codesAreSafe(value: unknown, test: (code: unknown) => boolean): boolean {
  return Array.isArray(value) && value.every(test);
}

// Table entries of several commands that share one guard.
export function same(guard: Guard, ...commands: string[]): Record<string, Guard> {
  return Object.fromEntries(commands.map((command) => [command, guard]));
}
