// Outside text: what is shown as it is, what is shown as its code point, and how a name sits
// in a row and in a select.
import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { NameOption, OutsideText, plainlyPrintable, visibleText } from '../src/shared/outsideText';

describe('visible text', () => {
  it.each([
    { name: 'a plain path', text: 'platform/payments-gateway', shown: 'platform/payments-gateway' },
    { name: 'letters of other scripts, marks and emoji', text: 'café-日本-עברית-😀', shown: 'café-日本-עברית-😀' },
    { name: 'a right-to-left override', text: 'invoice\u202Egnp.exe', shown: 'invoice⟨U+202E⟩gnp.exe' },
    { name: 'isolates, embeddings and marks', text: 'a\u2066b\u2069c\u202Ad\u200Fe\u061C', shown: 'a⟨U+2066⟩b⟨U+2069⟩c⟨U+202A⟩d⟨U+200F⟩e⟨U+061C⟩' },
    { name: 'zero-width and byte-order characters', text: 'x\u200By\uFEFFz\u00AD', shown: 'x⟨U+200B⟩y⟨U+FEFF⟩z⟨U+00AD⟩' },
    { name: 'control characters and line breaks', text: 'a\nb\tc\u0000d\u2028', shown: 'a⟨U+000A⟩b⟨U+0009⟩c⟨U+0000⟩d⟨U+2028⟩' },
    { name: 'spaces other than the plain one', text: 'a b\u00A0c\u3000d', shown: 'a b⟨U+00A0⟩c⟨U+3000⟩d' },
    { name: 'a tag character, private use and a lone surrogate', text: '\u{E0041}\uE000\uD800', shown: '⟨U+E0041⟩⟨U+E000⟩⟨U+D800⟩' },
    { name: 'HTML, which stays text', text: '<img src=x onerror=alert(1)>', shown: '<img src=x onerror=alert(1)>' },
  ])('$name', ({ text, shown }) => {
    expect(visibleText(text)).toBe(shown);
    expect(plainlyPrintable(text)).toBe(text === shown);
  });
});

describe('outside text in the page', () => {
  it('isolates a name, shows its controls, keeps HTML as text and puts the whole name in its title', () => {
    const host = document.createElement('div');
    render(
      <p>
        <OutsideText text={'rtl\u202Elmth.exe <b>x</b>'} name /> - advice
      </p>,
      host,
    );
    const bdi = host.querySelector('bdi.outside-text.outside-name');
    expect(bdi?.textContent).toBe('rtl⟨U+202E⟩lmth.exe <b>x</b>');
    expect(bdi?.getAttribute('title')).toBe('rtl⟨U+202E⟩lmth.exe <b>x</b>');
    expect(host.querySelector('b')).toBeNull();
    expect(host.textContent).toBe('rtl⟨U+202E⟩lmth.exe <b>x</b> - advice');
  });

  it('lets a flowing path break after its separators and gives a select the raw value', () => {
    const host = document.createElement('div');
    render(<OutsideText text={'apps/web\u202E/src'} />, host);
    expect(host.querySelectorAll('wbr').length).toBe(2);
    expect(host.textContent).toBe('apps/web⟨U+202E⟩/src');
    render(
      <select>
        <NameOption value={'in\u202Evoice'} />
      </select>,
      host,
    );
    const option = host.querySelector('option');
    expect(option?.value).toBe('in\u202Evoice');
    expect(option?.textContent).toBe('in⟨U+202E⟩voice');
  });
});
