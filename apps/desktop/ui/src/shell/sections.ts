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

// "On this page" titles of each section, in render order.
export const SECTION_JUMP_TITLES: Record<SectionKey, string[]> = {
  workspace: [
    'Machine Bootstrap',
    'Package Manager Pin',
    'Daemon Jobs',
    'System',
    'App updates',
    'Release',
    'Native Alerts',
    'Next Actions',
  ],
  projects: ['Projects', 'Readiness', 'Setup Plan'],
  secrets: ['Env Setup', 'Secret Access', 'Vault Recipients'],
  agents: ['Agent Inbox', 'Remote Commands'],
  sync: ['Cloud Sync', 'ZorvelFS'],
};
