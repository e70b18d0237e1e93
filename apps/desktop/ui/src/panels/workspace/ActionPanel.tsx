// Loaded on demand: the main module provides the panel header and the command list.
import type { JSX } from 'preact';
import { EmptyState } from '../../shared';
import { ShieldCheckIcon, TerminalIcon, WifiOffIcon } from '../../shared/icons';
import { CliPanelHeader, CommandList } from '../../shell/CliPanelHeader';

type Rec = Record<string, unknown>;

function actions(overview: Rec | null, part: string): string[] {
  const value = (overview?.[part] as Rec | undefined)?.next_actions;
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function nextActions(overview: Rec | null): string[] {
  return [...actions(overview, 'agents'), ...actions(overview, 'jobs')].slice(0, 5);
}

export function ActionPanel({ overview }: { overview: Rec | null }): JSX.Element {
  const shown = nextActions(overview);
  return (
    <section class="panel">
      <CliPanelHeader icon={<TerminalIcon />} title="Next Actions" action="zorvel phases status --json" />
      {shown.length > 0 ? (
        <CommandList commands={shown} />
      ) : (
        <EmptyState title="No queued actions" detail="Nothing here needs you right now." />
      )}
      <div class="platform-row">
        <WifiOffIcon size={16} />
        <span>ZorvelFS native adapters remain tracked in the roadmap.</span>
      </div>
      <div class="platform-row">
        <ShieldCheckIcon size={16} />
        <span>Offline hydration keeps using local state and explicit leases.</span>
      </div>
    </section>
  );
}
