// Text tests shared by every response guard. The secret-looking test is the core's, ported
// here; its token-prefix table and its cases are checked against the core's shared table.

// The core's token prefixes: each counts at the start of a token, case by case, with at
// least `minTail` token characters after it (hex digits, or letters and digits, for a `body`).
export const TOKEN_PREFIXES: readonly { prefix: string; minTail: number; body?: 'hex' | 'alnum' }[] = [
  { prefix: 'lqd_', minTail: 0 },
  { prefix: 'lq_sess_', minTail: 0 },
  { prefix: 'lq_live_', minTail: 0 },
  { prefix: 'lq_join_', minTail: 0 },
  { prefix: 'lq_dtx_', minTail: 0 },
  { prefix: 'fs_mnfm_', minTail: 0 },
  { prefix: 'np_omdo_', minTail: 0 },
  { prefix: 'ab_skno_', minTail: 0 },
  { prefix: 'zl_vuj_', minTail: 0 },
  { prefix: 'lk_live_', minTail: 0 },
  { prefix: 'lk_sess_', minTail: 0 },
  { prefix: 'lk_join_', minTail: 0 },
  { prefix: 'lk_dtx_', minTail: 0 },
  { prefix: 'sk_live_', minTail: 0 },
  { prefix: 'sk_test_', minTail: 0 },
  { prefix: 'rk_live_', minTail: 0 },
  { prefix: 'sk-proj-', minTail: 0 },
  { prefix: 'sk-ant-', minTail: 0 },
  { prefix: 'sk-', minTail: 20 },
  { prefix: 'ghp_', minTail: 0 },
  { prefix: 'gho_', minTail: 0 },
  { prefix: 'ghs_', minTail: 0 },
  { prefix: 'ghu_', minTail: 0 },
  { prefix: 'ghr_', minTail: 0 },
  { prefix: 'github_pat_', minTail: 0 },
  { prefix: 'glpat-', minTail: 0 },
  { prefix: 'xoxb-', minTail: 0 },
  { prefix: 'xoxp-', minTail: 0 },
  { prefix: 'xoxa-', minTail: 0 },
  { prefix: 'xoxr-', minTail: 0 },
  { prefix: 'xoxs-', minTail: 0 },
  { prefix: 'xoxe-', minTail: 0 },
  { prefix: 'xapp-', minTail: 0 },
  { prefix: 'AKIA', minTail: 0 },
  { prefix: 'ASIA', minTail: 16 },
  { prefix: 'AIza', minTail: 30 },
  { prefix: 'xoxc-', minTail: 0 },
  { prefix: 'npm_', minTail: 36, body: 'alnum' },
  { prefix: 'pypi-', minTail: 50 },
  { prefix: 'whsec_', minTail: 24 },
  { prefix: 'rk_test_', minTail: 16 },
  { prefix: 'SG.', minTail: 20 },
  { prefix: 'shpat_', minTail: 24 },
  { prefix: 'shpca_', minTail: 24 },
  { prefix: 'shppa_', minTail: 24 },
  { prefix: 'shpss_', minTail: 24 },
  { prefix: 'dop_v1_', minTail: 32 },
  { prefix: 'doo_v1_', minTail: 32 },
  { prefix: 'dor_v1_', minTail: 32 },
  { prefix: 'hf_', minTail: 30 },
  { prefix: 'gldt-', minTail: 16 },
  { prefix: 'glrt-', minTail: 16 },
  { prefix: 'glptt-', minTail: 16 },
  { prefix: 'glft-', minTail: 16 },
  { prefix: 'gloas-', minTail: 16 },
  { prefix: 'dckr_pat_', minTail: 20 },
  { prefix: 'dckr_oat_', minTail: 20 },
  { prefix: 'rubygems_', minTail: 40 },
  { prefix: 'oy2', minTail: 40 },
  { prefix: 'CLOJARS_', minTail: 40 },
  { prefix: 'cio', minTail: 30 },
  { prefix: 'hvs.', minTail: 20 },
  { prefix: 'hvb.', minTail: 20 },
  { prefix: 'hvr.', minTail: 20 },
  { prefix: 'dp.st.', minTail: 2 },
  { prefix: 'dp.pt.', minTail: 30 },
  { prefix: 'dp.sa.', minTail: 30 },
  { prefix: 'dp.ct.', minTail: 30 },
  { prefix: 'AGE-SECRET-KEY-1', minTail: 50 },
  { prefix: 'GOCSPX-', minTail: 20 },
  { prefix: 'ya29.', minTail: 20 },
  { prefix: 'sntrys_', minTail: 20 },
  { prefix: 'sntryu_', minTail: 40 },
  { prefix: 'glsa_', minTail: 30 },
  { prefix: 'glc_', minTail: 30 },
  { prefix: 'PMAK-', minTail: 40 },
  { prefix: 'lin_api_', minTail: 32 },
  { prefix: 'NRAK-', minTail: 20 },
  { prefix: 'tskey-', minTail: 20 },
  { prefix: 'pscale_tkn_', minTail: 32 },
  { prefix: 'pscale_pw_', minTail: 32 },
  { prefix: 'sq0atp-', minTail: 20 },
  { prefix: 'sq0csp-', minTail: 20 },
  { prefix: 'HRKU-', minTail: 30 },
  { prefix: 'pul-', minTail: 40 },
  { prefix: 'dapi', minTail: 32 },
  { prefix: 'ATATT', minTail: 40 },
  { prefix: 'ATBB', minTail: 28 },
  { prefix: 'gsk_', minTail: 40 },
  { prefix: 'xai-', minTail: 40 },
  { prefix: 'pplx-', minTail: 40 },
  { prefix: 'r8_', minTail: 30 },
  { prefix: 'sbp_', minTail: 32 },
  { prefix: 'sb_secret_', minTail: 20 },
  { prefix: 'nfp_', minTail: 30 },
  { prefix: 'figd_', minTail: 30 },
  { prefix: 'sgp_', minTail: 32 },
  { prefix: 'bkua_', minTail: 32 },
  { prefix: 'CCIPAT_', minTail: 20 },
  { prefix: 'ops_', minTail: 40 },
  { prefix: 'LTAI', minTail: 12 },
  { prefix: 'AKID', minTail: 30 },
  { prefix: 'key-', minTail: 32, body: 'alnum' },
  { prefix: 'SK', minTail: 32, body: 'hex' },
  { prefix: 'AC', minTail: 32, body: 'hex' },
  { prefix: 'EAACEdEose0cBA', minTail: 20 },
  { prefix: 'EAA', minTail: 80 },
  { prefix: 'b3BlbnNzaC1rZXktdjE', minTail: 8 },
  { prefix: 'PuTTY-User-Key-File-', minTail: 1 },
];

// The system's own token prefixes, searched as plain lower-case substrings by the label tests.
const PRODUCT_TOKEN_PREFIXES = TOKEN_PREFIXES.slice(0, 13).map((p) => p.prefix.toLowerCase());
// The vendors' prefixes that are never part of a word.
const FOREIGN_TOKEN_MARKERS = TOKEN_PREFIXES.slice(13)
  .filter((p) => p.minTail === 0)
  .map((p) => p.prefix.toLowerCase());
const PEM_OPENING = '-----begin';
const SECRET_MARKERS = [...PRODUCT_TOKEN_PREFIXES, ...FOREIGN_TOKEN_MARKERS, PEM_OPENING];

// A key whose name holds one of these (any case, `-`, `_` and `.` ignored) names a secret's value.
const SECRET_NAME_WORDS = [
  'secret',
  'password',
  'passwd',
  'passphrase',
  'token',
  'apikey',
  'accesskey',
  'privatekey',
  'privkey',
  'credential',
  'creds',
  'auth',
  'cookie',
  'signature',
  'accountkey',
  'sessionkey',
];
// Short words that name a secret only as the last part of a longer name (`DB_PASS`, `GITHUB_PAT`).
const SECRET_LAST_PARTS = ['pass', 'pwd', 'pat', 'psk', 'sig'];
// Whole names that hold a signature (an Azure shared access signature's `sig=`).
const SECRET_WHOLE_NAMES = ['sig'];
const CONNECTION_NAMES = ['database_url', 'database_uri', 'db_url', 'db_uri', 'dsn', 'connection_string'];
// Hooks whose URL is itself the credential.
const WEBHOOK_PATHS = [
  'hooks.slack.com/services/',
  'hooks.slack.com/workflows/',
  'hooks.slack.com/triggers/',
  'discord.com/api/webhooks/',
  'discordapp.com/api/webhooks/',
  'webhook.office.com/webhookb2/',
  'outlook.office.com/webhook/',
  'hooks.zapier.com/hooks/catch/',
];
// Base64 of `-----BEGIN`, the start of an encoded armour block.
const ENCODED_ARMOUR = 'LS0tLS1CRUdJTi';
// A first or last part that makes the name a variable, a count, a place or a setting.
const NAMING_PARTS = [
  'env', 'var', 'vars', 'variable', 'name', 'names', 'count', 'counts', 'total', 'max', 'min', 'num', 'limit',
  'size', 'len', 'length', 'ttl', 'timeout', 'expiry', 'expires', 'type', 'kind', 'mode', 'file', 'path', 'dir',
  'url', 'uri', 'endpoint', 'header', 'helper', 'id', 'ids', 'ref', 'field', 'policy', 'scope', 'source',
  'required', 'enabled', 'provider', 'prefix', 'hint', 'label', 'method',
];
const PLAIN_WORDS = ['author', 'authors', 'authority', 'authorities', 'tokenizer', 'tokenizers'];
const FILE_ENDINGS = [
  'ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'py', 'rb', 'go', 'rs', 'java', 'kt', 'c', 'cc', 'cpp', 'h', 'hpp',
  'cs', 'php', 'sh', 'json', 'yaml', 'yml', 'toml', 'md', 'txt', 'html', 'css', 'lock', 'ini', 'cfg', 'conf', 'xml',
];

const isAlnum = (c: string | undefined): boolean => c !== undefined && /^[A-Za-z0-9]$/.test(c);
const isTokenChar = (c: string | undefined): boolean => c !== undefined && /^[A-Za-z0-9_-]$/.test(c);
const isSpace = (c: string | undefined): boolean => c !== undefined && /^[ \t\n\f\r\v]$/.test(c);
const atTokenStart = (text: string, pos: number): boolean => pos === 0 || !isAlnum(text[pos - 1]);

const isHexDigit = (c: string | undefined): boolean => c !== undefined && /^[0-9a-fA-F]$/.test(c);

function hasTail(text: string, from: number, need: number, body?: 'hex' | 'alnum'): boolean {
  const inBody = body === 'hex' ? isHexDigit : body === 'alnum' ? isAlnum : isTokenChar;
  let count = 0;
  while (count < need && inBody(text[from + count])) count += 1;
  return count >= need;
}

function hasTokenPrefix(text: string): boolean {
  for (const { prefix, minTail, body } of TOKEN_PREFIXES) {
    for (let pos = text.indexOf(prefix); pos !== -1; pos = text.indexOf(prefix, pos + 1)) {
      if (atTokenStart(text, pos) && hasTail(text, pos + prefix.length, minTail, body)) return true;
    }
  }
  return false;
}

function hasJwt(text: string): boolean {
  const dotsIn = (t: string): number => t.split('.').length - 1;
  if (text.startsWith('eyJ') && dotsIn(text) >= 2) return true;
  for (let pos = text.indexOf('eyJ', 1); pos !== -1; ) {
    if (!atTokenStart(text, pos)) {
      pos = text.indexOf('eyJ', pos + 1);
      continue;
    }
    let end = pos;
    while (end < text.length && (isTokenChar(text[end]) || text[end] === '.')) end += 1;
    if (dotsIn(text.slice(pos, end)) >= 2) return true;
    pos = text.indexOf('eyJ', Math.max(end, pos + 1));
  }
  return false;
}

function isWebSchemeBefore(text: string, pos: number): boolean {
  let start = pos;
  while (start > 0 && isAlnum(text[start - 1])) start -= 1;
  const scheme = text.slice(start, pos).toLowerCase();
  return scheme === 'http' || scheme === 'https';
}

function isTokenLike(userinfo: string): boolean {
  if (![...userinfo].every((c) => isTokenChar(c))) return false;
  const digits = [...userinfo].filter((c) => c >= '0' && c <= '9').length;
  const letters = userinfo.length - digits;
  return userinfo.length >= 20 || (userinfo.length >= 12 && digits >= 3 && letters >= 3);
}

function hasUrlPassword(text: string): boolean {
  for (let pos = text.indexOf('://'); pos !== -1; pos = text.indexOf('://', pos + 1)) {
    let end = pos + 3;
    while (end < text.length && !'/?#'.includes(text[end]) && !isSpace(text[end])) end += 1;
    const authority = text.slice(pos + 3, end);
    const at = authority.lastIndexOf('@');
    if (at === -1) continue;
    const userinfo = authority.slice(0, at);
    const colon = userinfo.indexOf(':');
    if (colon !== -1 && colon + 1 < userinfo.length) return true;
    if (colon === -1 && isWebSchemeBefore(text, pos) && isTokenLike(userinfo)) return true;
  }
  return false;
}

function hasBearerCredential(lower: string): boolean {
  for (let pos = lower.indexOf('bearer'); pos !== -1; pos = lower.indexOf('bearer', pos + 1)) {
    if (!atTokenStart(lower, pos)) continue;
    let next = pos + 6;
    if (lower[next] !== ' ' && lower[next] !== '\t') continue;
    while (lower[next] === ' ' || lower[next] === '\t') next += 1;
    if (next < lower.length && !isSpace(lower[next])) return true;
  }
  return false;
}

function hasAuthorizationHeader(lower: string): boolean {
  const word = 'authorization:';
  for (let pos = lower.indexOf(word); pos !== -1; pos = lower.indexOf(word, pos + 1)) {
    if (!atTokenStart(lower, pos)) continue;
    let next = pos + word.length;
    while (lower[next] === ' ' || lower[next] === '\t') next += 1;
    if (next < lower.length && !isSpace(lower[next]) && lower[next] !== "'" && lower[next] !== '"') return true;
  }
  return false;
}

// Split at `-`, `_`, `.` and where a lower-case letter meets an upper-case one, lower-cased.
function keyParts(key: string): string[] {
  const parts: string[] = [''];
  for (let i = 0; i < key.length; i += 1) {
    const c = key[i];
    if (c === '-' || c === '_' || c === '.') {
      if (parts[parts.length - 1] !== '') parts.push('');
      continue;
    }
    if (/[A-Z]/.test(c) && i > 0 && /[a-z]/.test(key[i - 1]) && parts[parts.length - 1] !== '') parts.push('');
    parts[parts.length - 1] += c.toLowerCase();
  }
  if (parts[parts.length - 1] === '') parts.pop();
  return parts;
}

export function isSecretKeyName(raw: string): boolean {
  const name = raw.replace(/^-+/, '').replace(/^\$+/, '');
  if (name === '' || !/^[A-Za-z0-9_.-]+$/.test(name)) return false;
  const parts = keyParts(name);
  if (parts.length === 0) return false;
  const snake = parts.join('_');
  if (
    CONNECTION_NAMES.some(
      (n) => snake === n || (snake.length > n.length && snake.endsWith(n) && snake[snake.length - n.length - 1] === '_'),
    )
  )
    return true;
  if (parts.length > 1 && name.includes('.') && FILE_ENDINGS.includes(parts[parts.length - 1])) return false;
  if (NAMING_PARTS.includes(parts[0]) || NAMING_PARTS.includes(parts[parts.length - 1])) return false;
  if (parts.length === 1 && SECRET_WHOLE_NAMES.includes(parts[0])) return true;
  if (parts.length > 1 && SECRET_LAST_PARTS.includes(parts[parts.length - 1])) return true;
  const joined = parts.filter((p) => !PLAIN_WORDS.includes(p)).join('');
  return SECRET_NAME_WORDS.some((word) => joined.includes(word));
}

const unwrappedKey = (word: string): string => word.replace(/^[{[(,"']+/, '').replace(/["']+$/, '');

// Words that only join words: a sentence going on after a colon (`Unauthorized: the daemon ...`).
const JOINING_WORDS = ['the', 'a', 'an', 'this', 'that', 'it', 'is', 'was', 'not', 'no', 'to', 'of', 'for', 'and', 'or', 'in', 'on', 'at', 'by', 'with'];

function isGivenValue(word: string): boolean {
  const value = word.replace(/^["']+/, '').replace(/["',;}\])]+$/, '');
  const lower = value.replace(/[A-Z]/g, (c) => c.toLowerCase());
  if (['true', 'false', 'null', '~', 'redacted'].includes(lower)) return false;
  if (JOINING_WORDS.includes(lower)) return false;
  if (/^\*+$/.test(value)) return false;
  return value.trim() !== '';
}

// The key that ends right before the separator at `sep`, past the quotes that close it, when it
// starts the word or follows a quote or another separator (the last name of a path is no key).
function keyBefore(word: string, sep: number): string {
  let end = sep;
  while (end > 0 && (word[end - 1] === '"' || word[end - 1] === "'")) end -= 1;
  let start = end;
  while (start > 0 && /[A-Za-z0-9_.$-]/.test(word[start - 1])) start -= 1;
  if (start > 0 && !`"':=`.includes(word[start - 1])) return '';
  return word.slice(start, end);
}

const NETRC_PAIR_WORDS = ['login', 'account', 'port'];

// `password VALUE` as a netrc entry writes it: after `machine HOST`, `default` or a `login USER` pair.
function isNetrcPassword(words: string[], i: number): boolean {
  if ((words[i] !== 'password' && words[i] !== 'passwd') || i + 1 >= words.length) return false;
  const value = words[i + 1];
  if (!isGivenValue(value) || NETRC_PAIR_WORDS.includes(value) || value === 'machine') return false;
  let at = i;
  while (at >= 2) {
    const keyword = words[at - 2];
    if (keyword === 'machine') return true;
    if (!NETRC_PAIR_WORDS.includes(keyword)) break;
    at -= 2;
  }
  return at < i || (at >= 1 && words[at - 1] === 'default');
}

// The value a key is given in the word at `at`: a joining word starts a sentence unless the word
// after it holds a digit (`password: a hunter2`).
function valueAt(words: string[], at: number): boolean {
  if (isGivenValue(words[at])) return true;
  return at + 1 < words.length && JOINING_WORDS.includes(words[at].toLowerCase()) && /[0-9]/.test(words[at + 1]);
}


// Labels that start a digest's text: lock files and checksums write them before the hash.
const DIGEST_LABELS = [
  'sha1', 'sha224', 'sha256', 'sha384', 'sha512', 'md5', 'blake2b', 'blake2s', 'blake3', 'h1', 'xxh64', 'crc32',
];

function startsWithDigestLabel(value: string): boolean {
  const end = value.search(/[-:]/);
  return end !== -1 && DIGEST_LABELS.includes(value.slice(0, end).toLowerCase());
}

const isBase64Char = (c: string | undefined): boolean => c !== undefined && /^[A-Za-z0-9+/_-]$/.test(c);
const isTextByte = (b: number): boolean => (b >= 0x20 && b < 0x7f) || b === 9 || b === 10 || b === 13;
// How much of an encoded value is decoded to judge it.
const DECODED_BOUND = 3072;

// The plain text an encoded value holds: hex of an even length, else base64 (standard or URL-safe,
// padded or not); none when it is too short, no encoding, or decodes to bytes that are not text.
function decodedText(raw: string): string | undefined {
  let value = raw.replace(/=+$/, '');
  if (value.length < 16) return undefined;
  value = value.slice(0, DECODED_BOUND);
  let out = '';
  if (/^[0-9a-fA-F]+$/.test(value)) {
    if (value.length % 2 !== 0) return undefined;
    for (let at = 0; at < value.length; at += 2) {
      const b = parseInt(value.slice(at, at + 2), 16);
      if (!isTextByte(b)) return undefined;
      out += String.fromCharCode(b);
    }
    return out;
  }
  if (value.length % 4 === 1 || ![...value].every((c) => isBase64Char(c))) return undefined;
  let bits = 0;
  let held = 0;
  for (const c of value) {
    bits = ((bits << 6) | base64Digit(c)) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      const b = (bits >> held) & 0xff;
      if (!isTextByte(b)) return undefined;
      out += String.fromCharCode(b);
    }
  }
  return out;
}

// The bounds of the random-looking form, tuned by the core's shared table.
const RANDOM_MIN_LENGTH = 20;
const RANDOM_MAX_LENGTH = 4096;
const RANDOM_MIN_SEGMENT = 12;
const RANDOM_MAX_MEAN_RUN = 2.5;
const RANDOM_MIN_ENTROPY = 3.5;

const classOf = (c: string): number => (/[A-Z]/.test(c) ? 0 : /[a-z]/.test(c) ? 1 : /[0-9]/.test(c) ? 2 : 3);

// The core's random-looking form: every character class, a long unbroken stretch, short runs of
// one class and high entropy; digests, hex and base64 of plain text are not random.
export function looksRandom(value: string): boolean {
  if (value.length < RANDOM_MIN_LENGTH || value.length > RANDOM_MAX_LENGTH) return false;
  if (startsWithDigestLabel(value)) return false;
  if (!/^[A-Za-z0-9+/_=.~-]+$/.test(value)) return false;
  if (/^[0-9a-fA-F-]+$/.test(value) || decodedText(value) !== undefined) return false;
  const counts = new Map<string, number>();
  const seen = [false, false, false];
  let lettersAndDigits = 0;
  let runs = 0;
  let segment = 0;
  let longest = 0;
  let previous = 3;
  for (const c of value) {
    counts.set(c, (counts.get(c) ?? 0) + 1);
    const kind = classOf(c);
    if (kind === 3) {
      previous = kind;
      segment = 0;
      continue;
    }
    seen[kind] = true;
    lettersAndDigits += 1;
    segment += 1;
    longest = Math.max(longest, segment);
    if (kind !== previous) runs += 1;
    previous = kind;
  }
  if (!seen.every(Boolean) || longest < RANDOM_MIN_SEGMENT) return false;
  if (lettersAndDigits > RANDOM_MAX_MEAN_RUN * runs) return false;
  let entropy = 0;
  for (const count of counts.values()) {
    const p = count / value.length;
    entropy -= p * Math.log2(p);
  }
  return entropy >= RANDOM_MIN_ENTROPY;
}

const bareValue = (word: string): string => word.replace(/^["']+/, '').replace(/["',;}\])]+$/, '');
const isPlaceValue = (value: string): boolean => /^[/~.$]/.test(value) || /^.:\\/.test(value);
// A key whose last part is `key` (`MASTER_KEY`, `encryptionKey`, `app.key`).
const endsInKeyPart = (key: string): boolean => /[_.-]key$/i.test(key) || /[a-z]Key$/.test(key);

// A value assigned to a key of any name that is a secret by its form.
function assignedSecret(key: string, word: string): boolean {
  const value = bareValue(word);
  if (DIGEST_LABELS.includes(key.toLowerCase())) return false;
  if (value.length >= RANDOM_MIN_LENGTH && looksRandom(value)) return true;
  if (['pwd', 'pass'].includes(key.toLowerCase()) && isGivenValue(value) && !isPlaceValue(value)) return true;
  return value.length >= 32 && endsInKeyPart(key) && /^[0-9a-fA-F]+$/.test(value);
}

function hasSecretAssignment(text: string): boolean {
  // White space and the separators of JSON, YAML flow forms, URL queries and shell lines part the words.
  const words = text.split(/[ \t\n\f\r\v,;&?{}[\]()<>|`]+/).filter((w) => w !== '');
  for (let i = 0; i < words.length; i += 1) {
    const word = words[i];
    if (isNetrcPassword(words, i)) return true;
    let separated = false;
    for (let sep = word.search(/[=:]/); sep !== -1; ) {
      separated = true;
      const key = keyBefore(word, sep);
      const valueNext = word[sep] === ':' && sep + 1 === word.length && i + 1 < words.length;
      if (isSecretKeyName(key)) {
        if (isGivenValue(word.slice(sep + 1))) return true;
        if (valueNext && valueAt(words, i + 1)) return true;
      } else if (
        key !== '' &&
        (assignedSecret(key, word.slice(sep + 1)) || (valueNext && assignedSecret(key, words[i + 1])))
      ) {
        return true;
      }
      const next = word.slice(sep + 1).search(/[=:]/);
      sep = next === -1 ? -1 : sep + 1 + next;
    }
    if (separated || i + 1 >= words.length) continue;
    let next = i + 1;
    if (words[next] === ':' || words[next] === '=') next += 1;
    else if (!word.startsWith('-')) continue;
    const named = isSecretKeyName(unwrappedKey(word));
    if (next < words.length && !words[next].startsWith('-') && named && valueAt(words, next)) return true;
    // `key = value` spaced, whatever the key is called.
    if (next === i + 2 && next < words.length && assignedSecret(unwrappedKey(word), words[next])) return true;
  }
  return false;
}

function hasWebhookUrl(lower: string): boolean {
  for (const path of WEBHOOK_PATHS) {
    for (let pos = lower.indexOf(path); pos !== -1; pos = lower.indexOf(path, pos + 1)) {
      if (hasTail(lower, pos + path.length, 8)) return true;
    }
  }
  return false;
}

const BASE64_DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

function base64Digit(c: string): number {
  const at = BASE64_DIGITS.indexOf(c);
  if (at !== -1 && c !== '') return at;
  if (c === '+' || c === '-') return 62;
  if (c === '/' || c === '_') return 63;
  return -1;
}

// An encoded armour block whose first line names a private key; a certificate's is public.
function hasEncodedPrivateKey(text: string): boolean {
  for (let pos = text.indexOf(ENCODED_ARMOUR); pos !== -1; pos = text.indexOf(ENCODED_ARMOUR, pos + 1)) {
    let decoded = '';
    let bits = 0;
    let held = 0;
    for (let at = pos; at < text.length && decoded.length < 48; at += 1) {
      const digit = base64Digit(text[at]);
      if (digit < 0) break;
      bits = ((bits << 6) | digit) & 0xffffff;
      held += 6;
      if (held >= 8) {
        held -= 8;
        decoded += String.fromCharCode((bits >> held) & 0xff);
      }
    }
    if (decoded.includes('PRIVATE KEY')) return true;
  }
  return false;
}


const isAzureChar = (c: string | undefined): boolean => c !== undefined && /^[A-Za-z0-9_~.]$/.test(c);

// An Azure client secret: three characters, a digit, `Q~`, then 31 to 34 more.
function hasAzureClientSecret(text: string): boolean {
  for (let pos = text.indexOf('Q~'); pos !== -1; pos = text.indexOf('Q~', pos + 1)) {
    if (pos < 4 || !/[0-9]/.test(text[pos - 1])) continue;
    const start = pos - 4;
    if (![...text.slice(start, pos - 1)].every((c) => isAzureChar(c))) continue;
    if (start > 0 && (isAzureChar(text[start - 1]) || text[start - 1] === '-')) continue;
    let tail = 0;
    for (let at = pos + 2; at < text.length && (isAzureChar(text[at]) || text[at] === '-'); at += 1) tail += 1;
    if (tail >= 31 && tail <= 34) return true;
  }
  return false;
}

function tokenRun(text: string, from: number): number {
  let end = from;
  while (end < text.length && isTokenChar(text[end])) end += 1;
  return end - from;
}

// A Discord bot token: the bot's id in base64 (`M`, `N` or `O` first), a dot, six or seven
// characters, a dot, and 27 or more.
function hasDiscordToken(text: string): boolean {
  for (let pos = 0; pos < text.length; pos += 1) {
    if (!isTokenChar(text[pos])) continue;
    const first = tokenRun(text, pos);
    if ((pos === 0 || text[pos - 1] !== '.') && 'MNO'.includes(text[pos]) && first >= 23 && first <= 28) {
      let at = pos + first;
      if (text[at] === '.') {
        const second = tokenRun(text, at + 1);
        at += 1 + second;
        if ((second === 6 || second === 7) && text[at] === '.' && tokenRun(text, at + 1) >= 27) return true;
      }
    }
    pos += first - 1;
  }
  return false;
}

// A Telegram bot token: the bot's id (8 to 10 digits), a colon and 35 characters.
function hasTelegramToken(text: string): boolean {
  for (let colon = text.indexOf(':'); colon !== -1; colon = text.indexOf(':', colon + 1)) {
    let start = colon;
    while (start > 0 && /[0-9]/.test(text[start - 1])) start -= 1;
    const digits = colon - start;
    if (digits < 8 || digits > 10 || (start > 0 && isAlnum(text[start - 1]))) continue;
    if (tokenRun(text, colon + 1) === 35) return true;
  }
  return false;
}

const hasTokenShape = (text: string): boolean =>
  hasAzureClientSecret(text) || hasDiscordToken(text) || hasTelegramToken(text);

// Base64 or hex whose decoded text holds a secret; each run is decoded once, one level deep.
function hasEncodedSecret(text: string): boolean {
  for (let pos = 0; pos < text.length; pos += 1) {
    if (!isBase64Char(text[pos])) continue;
    let end = pos;
    while (end < text.length && isBase64Char(text[end])) end += 1;
    while (end < text.length && end - pos < DECODED_BOUND && text[end] === '=') end += 1;
    // As the core: a run that cannot encode text (its first character, or no upper-case letter
    // nor digit) is passed over undecoded.
    const run = text.slice(pos, end);
    if (end - pos >= 16 && /^[02-7CDI-Za-f]/.test(run) && /[A-Z0-9]/.test(run)) {
      const decoded = decodedText(run);
      if (decoded !== undefined && secretIn(decoded, false)) return true;
    }
    pos = end - 1;
  }
  return false;
}

function secretIn(text: string, decode: boolean): boolean {
  const lower = text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  if (['op://', 'doppler://', 'bitwarden://'].some((s) => lower.includes(s))) return true;
  if (lower.includes('-----begin') && lower.includes('private key')) return true;
  // A PuTTY key file's private part.
  if (lower.includes('private-lines:') || lower.includes('private-mac:')) return true;
  if (
    ['postgres://', 'postgresql://', 'mysql://', 'mariadb://', 'mongodb://', 'mongodb+srv://', 'redis://', 'rediss://'].some(
      (s) => lower.includes(s),
    )
  )
    return true;
  if (hasTokenPrefix(text) || hasJwt(text) || hasTokenShape(text)) return true;
  if (hasUrlPassword(text) || hasBearerCredential(lower) || hasAuthorizationHeader(lower)) return true;
  if (hasWebhookUrl(lower) || hasEncodedPrivateKey(text)) return true;
  if (decode && hasEncodedSecret(text)) return true;
  return hasSecretAssignment(text);
}

// The core's secret-looking test, word by word over the whole text, by names and by form.
export function looksLikeSecret(value: string): boolean {
  return secretIn(String(value), true);
}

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
  return includesAny(String(text).toLowerCase(), SECRET_MARKERS) || looksLikeSecret(String(text));
}

export function containsSensitiveWord(text: string): boolean {
  const lower = String(text).toLowerCase();
  return includesAny(lower, SECRET_MARKERS) || includesAny(lower, SENSITIVE_WORDS) || looksLikeSecret(String(text));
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

// C0, DEL and C1 (U+0080..U+009F), as the backend decides a control character.
export function hasControlCharacter(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code <= 0x1f || (code >= 0x7f && code <= 0x9f)) return true;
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
