export type Theme = 'system' | 'light' | 'dark';

export const THEME_KEY = 'larkspan.theme';

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function normalizeTheme(value: unknown): Theme {
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function nextTheme(theme: unknown): Theme {
  const current = normalizeTheme(theme);
  if (current === 'system') return 'light';
  if (current === 'light') return 'dark';
  return 'system';
}

export function themeLabel(theme: unknown): string {
  if (theme === 'light') return 'Theme: light. Click for dark.';
  if (theme === 'dark') return 'Theme: dark. Click to follow the system.';
  return 'Theme: system. Click for light.';
}

export function readStoredTheme(store: KeyValueStore): Theme {
  try {
    return normalizeTheme(store.getItem(THEME_KEY));
  } catch {
    return 'system';
  }
}

export function storeTheme(store: KeyValueStore, theme: Theme): void {
  if (theme === 'system') store.removeItem(THEME_KEY);
  else store.setItem(THEME_KEY, theme);
}

export function applyTheme(element: Element, theme: Theme): void {
  if (theme === 'system') element.removeAttribute('data-theme');
  else element.setAttribute('data-theme', theme);
}

function defaultStore(): KeyValueStore | undefined {
  try {
    return typeof window !== 'undefined' ? window.localStorage : undefined;
  } catch {
    return undefined;
  }
}

export function initTheme(
  store: KeyValueStore | undefined = defaultStore(),
  element: Element | undefined = typeof document !== 'undefined' ? document.documentElement : undefined,
): Theme {
  const theme = store ? readStoredTheme(store) : 'system';
  if (element) applyTheme(element, theme);
  return theme;
}
