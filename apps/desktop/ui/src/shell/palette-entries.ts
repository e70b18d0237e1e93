import type { SectionKey } from './sections';

export interface PaletteEntry {
  label: string;
  hint: string;
  keywords: string;
  section: SectionKey;
  heading?: string;
}

export const PALETTE_ENTRIES: PaletteEntry[] = [
  { label: 'Workspace', hint: 'Page', keywords: 'machine readiness home overview', section: 'workspace' },
  { label: 'Projects', hint: 'Page', keywords: 'repos git index', section: 'projects' },
  { label: 'Secrets', hint: 'Page', keywords: 'env vault keys', section: 'secrets' },
  { label: 'Agents', hint: 'Page', keywords: 'commands inbox mcp', section: 'agents' },
  { label: 'Sync', hint: 'Page', keywords: 'cloud connect push pull', section: 'sync' },
  {
    label: 'Machine bootstrap',
    hint: 'Workspace',
    keywords: 'zorvel up onboard setup start',
    section: 'workspace',
    heading: 'Machine Bootstrap',
  },
  {
    label: 'Package manager pin',
    hint: 'Workspace',
    keywords: 'pnpm yarn npm corepack packageManager version',
    section: 'workspace',
    heading: 'Package Manager Pin',
  },
  { label: 'Daemon jobs', hint: 'Workspace', keywords: 'queue background tasks', section: 'workspace', heading: 'Daemon Jobs' },
  { label: 'System', hint: 'Workspace', keywords: 'daemon info telemetry launches crashes cli install', section: 'workspace', heading: 'System' },
  {
    label: 'App updates',
    hint: 'Workspace',
    keywords: 'version upgrade release channel',
    section: 'workspace',
    heading: 'App updates',
  },
  { label: 'Release', hint: 'Workspace', keywords: 'preflight package smoke bundle installer', section: 'workspace', heading: 'Release' },
  { label: 'Native alerts', hint: 'Workspace', keywords: 'notifications policy', section: 'workspace', heading: 'Native Alerts' },
  {
    label: 'CLI next actions',
    hint: 'Workspace',
    keywords: 'terminal commands help',
    section: 'workspace',
    heading: 'Next Actions',
  },
  { label: 'Indexed projects', hint: 'Projects', keywords: 'repositories hydrate remote dirty missing', section: 'projects', heading: 'Projects' },
  { label: 'Readiness report', hint: 'Projects', keywords: 'doctor check health', section: 'projects', heading: 'Readiness' },
  { label: 'Setup plan', hint: 'Projects', keywords: 'install toolchain steps', section: 'projects', heading: 'Setup Plan' },
  {
    label: 'Env setup',
    hint: 'Secrets',
    keywords: 'environment variables contracts',
    section: 'secrets',
    heading: 'Env Setup',
  },
  { label: 'Secret access audit', hint: 'Secrets', keywords: 'leases audit who read', section: 'secrets', heading: 'Secret Access' },
  {
    label: 'Vault recipients',
    hint: 'Secrets',
    keywords: 'age keys devices encryption',
    section: 'secrets',
    heading: 'Vault Recipients',
  },
  { label: 'Agent inbox', hint: 'Agents', keywords: 'approvals pending requests', section: 'agents', heading: 'Agent Inbox' },
  { label: 'Remote commands', hint: 'Agents', keywords: 'queued cloud execute', section: 'agents', heading: 'Remote Commands' },
  { label: 'Cloud sync', hint: 'Sync', keywords: 'connect org login push', section: 'sync', heading: 'Cloud Sync' },
  {
    label: 'ZorvelFS mounts',
    hint: 'Sync',
    keywords: 'finder explorer fuse native files',
    section: 'sync',
    heading: 'ZorvelFS',
  },
  {
    label: 'Cloud activity',
    hint: 'Sync',
    keywords: 'events feed history hosted',
    section: 'sync',
    heading: 'Cloud Activity',
  },
  { label: 'Transfers', hint: 'Sync', keywords: 'direct transfer provider run send receive', section: 'sync', heading: 'Transfers' },
  { label: 'Device join', hint: 'Sync', keywords: 'enroll enrolment invite device', section: 'sync', heading: 'Device Join' },
  {
    label: 'Workspace replay',
    hint: 'Sync',
    keywords: 'apply restore discover saved access sign in',
    section: 'sync',
    heading: 'Workspace Replay',
  },
];

export function matchPaletteEntries(query: string, entries: PaletteEntry[] = PALETTE_ENTRIES): PaletteEntry[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter((word) => word !== '');
  if (words.length === 0) return entries;
  return entries.filter((entry) => {
    const haystack = [entry.label, entry.hint, entry.keywords].join(' ').toLowerCase();
    return words.every((word) => haystack.includes(word));
  });
}

// One entry per indexed project, so the palette finds a project by its path.
export function projectPaletteEntries(paths: readonly string[]): PaletteEntry[] {
  return paths.map((path) => ({ label: path, hint: 'Project', keywords: 'project repository', section: 'projects', heading: 'Projects' }));
}
