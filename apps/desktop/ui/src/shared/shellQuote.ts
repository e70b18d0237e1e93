// One argument of a command line the page offers to copy, quoted by the core's rule for hints:
// bare only for `[A-Za-z0-9._/:@+=,%-]` not starting with `-` or `=`; POSIX single quotes when
// every character shows as itself; otherwise bash's `$'...'` form, each hidden character written
// `\uXXXX` (`\UXXXXXXXX` past U+FFFF) so it is seen in the copied line and the line still runs
// as it reads. The empty value is `''`. Held to the core's shared table of cases.

import { NOT_PRINTABLE } from './outsideText';

// A character outside the page's one allow-list (the one `visibleText` shows as a code point).
const HIDDEN = new RegExp(NOT_PRINTABLE.source, 'u');

const hex = (n: number, width: number): string => n.toString(16).padStart(width, '0');

export function ansiCQuote(value: string): string {
  let out = "$'";
  for (const ch of value) {
    const cp = ch.codePointAt(0) ?? 0;
    if (HIDDEN.test(ch)) out += cp > 0xffff ? `\\U${hex(cp, 8)}` : `\\u${hex(cp, 4)}`;
    else out += ch === '\\' || ch === "'" ? `\\${ch}` : ch;
  }
  return `${out}'`;
}

export function shellQuoteArg(value: string): string {
  if (/^[A-Za-z0-9._/:@+=,%-]+$/.test(value) && !/^[-=]/.test(value)) return value;
  if (HIDDEN.test(value)) return ansiCQuote(value);
  return `'${value.replace(/'/g, "'\\''")}'`;
}
