// Guards that walk a whole reply: secret-looking text anywhere, and disclosure flags that a
// rule names or that any `_returned`, `_accepted` or `_sent` key reports.
import { containsSecretMarker } from '../text-tests';
import { isObject, refuse, type Guard } from './shared';

export type FlagRule = (key: string) => boolean;

export function walkReplyForSecrets(label: string, value: unknown, rule: FlagRule): void {
  const walk = (node: unknown, path: string, key: string | undefined): void => {
    if (node === null || node === undefined) return;
    if (typeof node === 'string') {
      if (containsSecretMarker(node)) {
        refuse(`${label} response included secret-looking text at ${path || 'value'}; refusing to render`);
      }
      return;
    }
    if (node === true && key !== undefined && rule(key)) {
      refuse(`${label} response reported ${path}; refusing to render`);
    }
    if (Array.isArray(node)) {
      node.forEach((item, index) => walk(item, `${path}[${index}]`, undefined));
      return;
    }
    if (isObject(node)) {
      for (const [childKey, child] of Object.entries(node)) {
        walk(child, path ? `${path}.${childKey}` : childKey, childKey);
      }
    }
  };
  walk(value, '', undefined);
}

export function findSensitiveField(value: unknown, key?: string): string | undefined {
  if (value === true && key !== undefined) {
    if (key.endsWith('_returned') || key.endsWith('_accepted') || key.endsWith('_sent')) return key;
    return undefined;
  }
  if (typeof value === 'string') {
    return containsSecretMarker(value) ? (key ?? 'text') : undefined;
  }
  if (Array.isArray(value)) {
    for (const item of value) {
      const found = findSensitiveField(item, key);
      if (found !== undefined) return found;
    }
    return undefined;
  }
  if (isObject(value)) {
    for (const [childKey, child] of Object.entries(value)) {
      if (containsSecretMarker(childKey)) return childKey;
      const found = findSensitiveField(child, childKey);
      if (found !== undefined) return found;
    }
  }
  return undefined;
}

export function walkGuard(label: string, rule: FlagRule): Guard {
  return (result) => walkReplyForSecrets(label, result, rule);
}

export function sensitiveFieldGuard(label: string): Guard {
  return (result) => {
    const name = findSensitiveField(result);
    if (name !== undefined) refuse(`${label} included sensitive field ${name}; refusing to render`);
  };
}
