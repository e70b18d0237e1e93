// A path or path-like name that may wrap between its folders: outside text, isolated and with
// its hidden characters shown (see `OutsideText`).
import type { JSX } from 'preact';
import { OutsideText } from './outsideText';

export function PathText({ text }: { text: string }): JSX.Element {
  return <OutsideText text={text} />;
}
