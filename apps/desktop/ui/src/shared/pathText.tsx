// A path or path-like name that may wrap: break opportunities after each separator, so a long
// path wraps between its folders rather than inside a folder's name.
import { Fragment, type JSX } from 'preact';

export function PathText({ text }: { text: string }): JSX.Element {
  const parts = text.split(/(?<=[/\\])/);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 ? <wbr /> : null}
        </Fragment>
      ))}
    </>
  );
}
