// Text that came from outside this program (a repository, a peer, the user) as the page shows
// it. Only plainly printable characters are shown as they are; every other one (bidi and other
// format controls, control characters, line separators, unassigned code points) is written as
// its code point, so nothing hidden can reorder or mask what a row says. The text is isolated
// from what stands around it, and a name in a row or select shrinks rather than widens it.
import { Fragment, type JSX } from 'preact';

// Letters, marks, digits, punctuation, symbols and the plain space: what reads as itself. The
// core marks a peer's words by the same list (`text::visible_text`), held to this one by tests.
export const NOT_PRINTABLE = /[^\p{L}\p{M}\p{N}\p{P}\p{S} ]/gu;

const marker = (ch: string): string => `⟨U+${(ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}⟩`;

// The text with every character outside the printable set shown as `⟨U+XXXX⟩`.
export function visibleText(text: string): string {
  return text.replace(NOT_PRINTABLE, marker);
}

// Whether the text holds only characters shown as they are.
export function plainlyPrintable(text: string): boolean {
  return text.replace(NOT_PRINTABLE, '') === text;
}

// One outside text, isolated. `name` (a row's or a card's name): one line that ellipsizes and
// never widens its container, the whole text in its title and to screen readers. Otherwise it
// flows with the sentence and may break anywhere, after a path separator first.
export function OutsideText({ text, name = false }: { text: string; name?: boolean }): JSX.Element {
  const shown = visibleText(text);
  if (name) {
    return (
      <bdi class="outside-text outside-name" title={shown}>
        {shown}
      </bdi>
    );
  }
  const parts = shown.split(/(?<=[/\\])/);
  return (
    <bdi class="outside-text">
      {parts.map((part, i) => (
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 ? <wbr /> : null}
        </Fragment>
      ))}
    </bdi>
  );
}

// A select's choice of an outside name: the raw value is sent, the visible form of its label
// (the value itself unless told) is shown, and the select keeps the bounded width of a select
// of names.
export function NameOption({ value, label = value }: { value: string; label?: string }): JSX.Element {
  const shown = visibleText(label);
  return (
    <option class="outside-option" value={value} title={shown}>
      {shown}
    </option>
  );
}
