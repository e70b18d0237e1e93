// Small shared components used by the shell and by every panel, kept in their own module so the
// on-demand Next Actions panel can share them with the main module.
import type { ComponentChildren, JSX, VNode } from 'preact';
import { cloneElement } from 'preact';
import '../styles/refine.css';
import { visibleText } from './outsideText';

export * from './theme';

export function PanelHeader({
  icon,
  title,
  action,
}: {
  icon: VNode<{ size?: number }>;
  title: string;
  action?: ComponentChildren;
}): JSX.Element {
  return (
    <div class="panel-header">
      <div>
        {cloneElement(icon, { size: 18 })}
        <h2>{title}</h2>
      </div>
      {action ?? null}
    </div>
  );
}

export function MiniStat({ label, value }: { label: string; value: string | number }): JSX.Element {
  return (
    <div class="mini-stat">
      <span>{label}</span>
      <strong>{typeof value === 'number' ? value : visibleText(value)}</strong>
    </div>
  );
}

export function EmptyState({ title, detail }: { title: string; detail: string }): JSX.Element {
  return (
    <div class="empty">
      <strong>{title}</strong>
      <span>{visibleText(detail)}</span>
    </div>
  );
}

export function badgeTone(good: boolean, warn = false): 'good' | 'warn' | 'bad' {
  if (good) return 'good';
  if (warn) return 'warn';
  return 'bad';
}

export function Badge({
  good,
  label,
  warn = false,
}: {
  good: boolean;
  label: string | number;
  warn?: boolean;
}): JSX.Element {
  return <span class={`badge ${badgeTone(good, warn)}`}>{visibleText(String(label))}</span>;
}

export function BrandMark(): JSX.Element {
  return (
    <div class="brand-mark" aria-hidden="true">
      <svg
        xmlns="http://www.w3.org/2000/svg"
        viewBox="0 0 24 24"
        width="24"
        height="24"
        fill="none"
        stroke="currentColor"
        stroke-width="2.4"
        stroke-linecap="round"
        stroke-linejoin="round"
      >
        <path d="M7 4v13h6" />
        <path d="M13 17a4 4 0 0 0 4-4V8" />
        <path d="M14 8a3 3 0 0 1 6 0" />
      </svg>
    </div>
  );
}

export function clampListLimit(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 50;
  const rounded = Math.floor(value + 0.5);
  return Math.min(500, Math.max(1, rounded));
}

// A typed text as a command sends it: trimmed, or null when nothing is left.
export function trimmedOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}
