import type { JSX } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { SearchIcon } from '../shared/icons';
import { matchPaletteEntries, PALETTE_ENTRIES, projectPaletteEntries, type PaletteEntry } from './palette-entries';
import { focusTarget, headingFor } from './focus';
import { visibleText } from '../shared/outsideText';

export function isMacPlatform(): boolean {
  const platform = typeof navigator !== 'undefined' ? String(navigator.platform ?? '') : '';
  return platform.toLowerCase().includes('mac');
}

export function PaletteTrigger({ onOpen }: { onOpen: () => void }): JSX.Element {
  return (
    <button type="button" class="palette-trigger" title="Search pages and panels" onClick={onOpen}>
      <SearchIcon size={14} />
      <span>Search</span>
      <kbd>{isMacPlatform() ? '⌘K' : 'Ctrl K'}</kbd>
    </button>
  );
}

export function SearchPalette({
  open,
  onClose,
  onSelect,
  projects = [],
}: {
  open: boolean;
  onClose: () => void;
  onSelect: (entry: PaletteEntry) => void;
  // The indexed projects' paths: each is an entry of its own.
  projects?: readonly string[];
}): JSX.Element | null {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  // What had focus when the palette opened: a palette closed without a choice gives it back.
  const opener = useRef<Element | null>(null);

  // The field takes focus as it is drawn, before any later key is handled: a key typed right
  // after the click that opened the palette lands in it, however slow the machine. It is
  // emptied when the palette closes, so nothing typed on opening is wiped afterwards.
  useLayoutEffect(() => {
    if (!open) {
      setQuery('');
      setActive(0);
      return;
    }
    opener.current = document.activeElement;
    input.current?.focus();
  }, [open]);

  if (!open) return null;
  const matches = matchPaletteEntries(query, [...PALETTE_ENTRIES, ...projectPaletteEntries(projects)]);

  const select = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    onSelect(entry);
    onClose();
  };

  const dismiss = () => {
    const back = opener.current;
    onClose();
    setTimeout(() => {
      if (!focusTarget(back instanceof HTMLElement && back !== document.body && back.isConnected ? back : null, true))
        focusTarget(headingFor(null), true);
    }, 0);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setActive((index) => Math.min(index + 1, Math.max(matches.length - 1, 0)));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setActive((index) => Math.max(index - 1, 0));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      select(matches[active]);
    } else if (event.key === 'Escape') {
      dismiss();
    }
  };

  return (
    <div
      class="palette-overlay"
      role="dialog"
      aria-modal="true"
      aria-label="Search"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) dismiss();
      }}
    >
      <div class="palette" onMouseDown={(event) => event.stopPropagation()}>
        <div class="palette-input">
          <SearchIcon size={16} />
          <input
            ref={input}
            type="text"
            placeholder="Search pages and panels..."
            value={query}
            onInput={(event) => {
              setQuery((event.currentTarget as HTMLInputElement).value);
              setActive(0);
            }}
            onKeyDown={onKeyDown}
          />
          <kbd>esc</kbd>
        </div>
        {matches.length > 0 ? (
          <div class="palette-results" role="listbox">
            {matches.map((entry, index) => (
              <button
                type="button"
                key={`${entry.hint}:${entry.label}`}
                role="option"
                aria-selected={index === active}
                class={index === active ? 'palette-row active' : 'palette-row'}
                onMouseEnter={() => setActive(index)}
                onClick={() => select(entry)}
              >
                <span>{visibleText(entry.label)}</span>
                <span class="palette-hint">{entry.hint}</span>
              </button>
            ))}
          </div>
        ) : (
          <div class="palette-empty">Nothing matches "{query}"</div>
        )}
      </div>
    </div>
  );
}

export function SectionJump({ sections, onJump }: { sections: string[]; onJump: (title: string) => void }): JSX.Element | null {
  if (sections.length < 2) return null;
  return (
    <nav class="section-jump" aria-label="On this page">
      <span>On this page</span>
      {sections.map((title) => (
        <button type="button" key={title} onClick={() => onJump(title)}>
          {title}
        </button>
      ))}
    </nav>
  );
}

// Scrolls to the panel heading and moves focus there, so the keyboard continues from what the
// user went to rather than from <body>.
export function scrollToHeading(title: string): void {
  const heading = Array.from(document.querySelectorAll('h2')).find((h) => (h.textContent ?? '').trim() === title);
  if (!heading) return;
  const topbar = document.querySelector('.shell-top') ?? document.querySelector('.topbar');
  const offset = (topbar ? topbar.getBoundingClientRect().height : 80) + 28;
  const target = window.scrollY + heading.getBoundingClientRect().top - offset;
  window.scrollTo({ top: Math.max(0, target), behavior: 'smooth' });
  focusTarget(heading);
}
