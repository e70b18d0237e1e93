// Text tests shared by every response guard. All searches are plain substring searches.

const PRODUCT_TOKEN_PREFIXES = ['fs_mnfm_', 'np_omdo_', 'ab_skno_', 'zl_vuj_'];
const PAYMENT_LIVE_KEY = 'sk_live';
const CODE_HOST_TOKEN = 'ghp_';
const CHAT_BOT_TOKEN = 'xoxb-';
const CLOUD_ACCESS_KEY = 'akia';
const PEM_OPENING = '-----begin';

const FOREIGN_TOKEN_MARKERS = [PAYMENT_LIVE_KEY, CODE_HOST_TOKEN, CHAT_BOT_TOKEN, CLOUD_ACCESS_KEY];
const SECRET_MARKERS = [...PRODUCT_TOKEN_PREFIXES, ...FOREIGN_TOKEN_MARKERS, PEM_OPENING];
const SENSITIVE_WORDS = [
  'secret',
  'token',
  'password',
  'credential',
  'private key',
  'api_key',
  'apikey',
  'access_key',
  'key=',
];
const PRIVATE_WORDS = ['secret', 'token', 'password', 'credential', 'private', 'key'];

const DRIVE_PATH = /[A-Za-z]:\\/;

function includesAny(text: string, markers: readonly string[]): boolean {
  return markers.some((marker) => text.includes(marker));
}

export function containsSecretMarker(text: string): boolean {
  return includesAny(String(text).toLowerCase(), SECRET_MARKERS);
}

export function containsSensitiveWord(text: string): boolean {
  const lower = String(text).toLowerCase();
  return includesAny(lower, SECRET_MARKERS) || includesAny(lower, SENSITIVE_WORDS);
}

export function mentionsPrivateData(text: string): boolean {
  const value = String(text);
  if (DRIVE_PATH.test(value) || value.includes('/Users/') || value.includes('/home/')) return true;
  return includesAny(value.toLowerCase(), PRIVATE_WORDS);
}

export function isUnsafeTrayLabel(text: string): boolean {
  const value = String(text);
  const lower = value.toLowerCase();
  if (DRIVE_PATH.test(value)) return true;
  if (lower.includes('/users/') || lower.includes('/home/')) return true;
  return includesAny(lower, PRODUCT_TOKEN_PREFIXES) || includesAny(lower, FOREIGN_TOKEN_MARKERS);
}

export function hasForeignTokenOrPem(text: string): boolean {
  const lower = text.toLowerCase();
  return includesAny(lower, FOREIGN_TOKEN_MARKERS) || lower.includes(PEM_OPENING);
}

export function hasControlCharacter(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code <= 0x1f || code === 0x7f) return true;
  }
  return false;
}

export function isSafeVersionText(value: unknown): boolean {
  return typeof value === 'string' && /^[0-9][0-9A-Za-z.+-]{0,39}$/.test(value);
}

const UNSAFE_ISSUE_PARTS = ['secret', 'token', 'credential', 'password', 'bearer', 'http', 'www', '\\', '/', ':'];

export function isSafeIssueCode(value: unknown): boolean {
  return (
    typeof value === 'string' &&
    /^[a-z0-9][a-z0-9-]{0,80}$/.test(value) &&
    !includesAny(value, UNSAFE_ISSUE_PARTS)
  );
}

export function isSafePlatformKey(value: unknown): boolean {
  return typeof value === 'string' && (value === 'unsupported' || /^(linux|windows|darwin)-[a-z0-9_]+$/.test(value));
}

export function isSafeAlertCode(value: unknown): boolean {
  return typeof value === 'string' && value.length <= 64 && /^[a-z0-9_-]+$/.test(value) && !mentionsPrivateData(value);
}

export function isSafeDedupeKey(value: unknown): boolean {
  return typeof value === 'string' && value.length <= 64 && /^[a-z0-9_:-]+$/.test(value) && !mentionsPrivateData(value);
}

export function isSafeHresult(value: unknown): boolean {
  return typeof value === 'string' && value.length <= 32 && /^[0-9a-fA-FxX_-]+$/.test(value);
}

const UNSAFE_QUERY_KEYS = [
  'access_token',
  'id_token',
  'refresh_token',
  'client_secret',
  'password',
  'secret',
  'credential',
  'cipher',
];

export function isSafeAuthorizationUrl(text: unknown): boolean {
  if (typeof text !== 'string' || text === '' || containsSecretMarker(text)) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  for (const [key, value] of url.searchParams) {
    if (includesAny(key.toLowerCase(), UNSAFE_QUERY_KEYS)) return false;
    if (containsSecretMarker(value)) return false;
  }
  return true;
}
