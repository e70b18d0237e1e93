export type SectionKey = 'workspace' | 'projects' | 'secrets' | 'agents' | 'sync';

export interface SectionEntry {
  key: SectionKey;
  label: string;
  title: string;
  icon: 'monitor' | 'folder' | 'key' | 'robot' | 'cloud';
}

export const SECTIONS: SectionEntry[] = [
  { key: 'workspace', label: 'Workspace', title: 'Machine readiness', icon: 'monitor' },
  { key: 'projects', label: 'Projects', title: 'Projects', icon: 'folder' },
  { key: 'secrets', label: 'Secrets', title: 'Secrets & env', icon: 'key' },
  { key: 'agents', label: 'Agents', title: 'Agents & commands', icon: 'robot' },
  { key: 'sync', label: 'Sync', title: 'Cloud sync', icon: 'cloud' },
];

export function sectionTitle(key: string): string {
  return SECTIONS.find((section) => section.key === key)?.title ?? 'Machine readiness';
}
