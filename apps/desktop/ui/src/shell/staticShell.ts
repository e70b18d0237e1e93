// The shell's frame drawn as static HTML before any script runs (src/shell/staticShell.html, the
// app's first render with the panel bodies left out). It stands in the root inside a shadow tree
// of its own, so nothing that looks up the page's elements (the app, a driver, a reader) finds
// it; the page's own stylesheets are inlined there in the page's order, so it is drawn styled
// in the first frame. The app removes it as it mounts.
export const STATIC_SHELL_ATTRIBUTE = 'data-static-shell';

const ROOT = '<div id="root"></div>';
const STYLESHEET = /<link rel="stylesheet"[^>]*\bhref="([^"]+)"[^>]*>/g;

// The built page with `frame` in its root; `stylesheet` gives the text of a linked sheet.
// Throws when a sheet is missing or could close the tree early: a frame drawn unstyled or cut
// short is worse than none.
export function pageWithStaticShell(html: string, frame: string, stylesheet: (href: string) => string | undefined): string {
  if (!html.includes(ROOT)) throw new Error('the page has no empty root for the static shell');
  const sheets = Array.from(html.matchAll(STYLESHEET), ([, href]) => {
    const text = stylesheet(href);
    if (text === undefined) throw new Error(`static shell: no stylesheet ${href}`);
    if (text.includes('</')) throw new Error(`static shell: ${href} holds "</"`);
    return text;
  });
  const host =
    `<div ${STATIC_SHELL_ATTRIBUTE} inert aria-busy="true"><template shadowrootmode="open">` +
    `<style>${sheets.join('\n')}</style>${frame.trim()}</template></div>`;
  return html.replace(ROOT, `<div id="root">${host}</div>`);
}

// Takes the static frame (or the note that replaced it) out of the root, if it is there: the app
// renders in its place.
export function removeStaticShell(root: Element): boolean {
  const host = Array.from(root.children).find((child) => child.hasAttribute(STATIC_SHELL_ATTRIBUTE));
  host?.remove();
  return host !== undefined;
}
