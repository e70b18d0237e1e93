// The shell's left rail: the brand, one button per section and the promise that nothing
// secret is shown.
import type { JSX } from 'preact';
import { BrandMark } from '../shared';
import { CloudIcon, FolderGitIcon, KeyIcon, MonitorCogIcon, RobotIcon, ShieldCheckIcon } from '../shared/icons';
import { SECTIONS, type SectionEntry, type SectionKey } from './sections';

function railIcon(icon: SectionEntry['icon']): JSX.Element {
  switch (icon) {
    case 'monitor':
      return <MonitorCogIcon size={17} />;
    case 'folder':
      return <FolderGitIcon size={17} />;
    case 'key':
      return <KeyIcon size={17} />;
    case 'robot':
      return <RobotIcon size={17} />;
    default:
      return <CloudIcon size={17} />;
  }
}

export function Rail({ section, onOpen }: { section: SectionKey; onOpen: (key: SectionKey) => void }): JSX.Element {
  return (
    <aside class="rail">
      <div class="brand" aria-label="Larkspan by Dunmoray">
        <BrandMark />
        <div>
          <strong>Larkspan</strong>
          <span>Dunmoray</span>
        </div>
      </div>
      <nav class="rail-nav" aria-label="Primary">
        {SECTIONS.map((entry) => (
          <button
            type="button"
            key={entry.key}
            class={entry.key === section ? 'rail-button active' : 'rail-button'}
            aria-label={`Open ${entry.label}`}
            onClick={() => onOpen(entry.key)}
          >
            {railIcon(entry.icon)}
            <span>{entry.label}</span>
          </button>
        ))}
      </nav>
      <div class="rail-footer">
        <ShieldCheckIcon size={14} />
        <span>No secrets or file contents in this view</span>
      </div>
    </aside>
  );
}
