// Panel bodies by section. The first view's (Workspace) come with the page; each other
// section's bodies are a chunk of their own, loaded the first time one of its panels is shown,
// so the page's first render does not wait to parse panels nobody has opened yet.
import { afterPageLoad } from '../shell/afterLoad';
import { loadWithLinkListeners } from '../shell/deepLinks';
import type { SectionKey } from '../shell/sections';
import type { PanelBodies } from './bodyTypes';
import { workspaceSectionBodies } from './workspace/workspaceBodies';

export type LoadedSection = Exclude<SectionKey, 'workspace'>;

const LOADERS: Record<LoadedSection, () => Promise<PanelBodies>> = {
  projects: () => import('./projects/projectsSection').then((module) => module.projectsSectionBodies),
  secrets: () => import('./secrets/secretsSection').then((module) => module.secretsSectionBodies),
  agents: () => import('./agents/agentsSection').then((module) => module.agentsSectionBodies),
  sync: () => import('./sync/syncSection').then((module) => module.syncSectionBodies),
};

const loaded: Partial<Record<SectionKey, PanelBodies>> = { workspace: workspaceSectionBodies };
const loading: Partial<Record<LoadedSection, Promise<PanelBodies>>> = {};

// A section's bodies when they are here, else null.
export function sectionBodiesNow(section: SectionKey): PanelBodies | null {
  return loaded[section] ?? null;
}

// Loads a section's bodies once; a failed load is forgotten so the next asks again. The link
// listeners the chunk registers also get the links that came before it.
export function loadSectionBodies(section: SectionKey): Promise<PanelBodies> {
  const ready = loaded[section];
  if (ready) return Promise.resolve(ready);
  const key = section as LoadedSection;
  const running =
    loading[key] ??
    loadWithLinkListeners(() => afterPageLoad(LOADERS[key])).then(
      (bodies) => {
        loaded[key] = bodies;
        delete loading[key];
        return bodies;
      },
      (caught: unknown) => {
        delete loading[key];
        throw caught;
      },
    );
  loading[key] = running;
  return running;
}

// Fetches every other section's bodies, so a section opened later rarely waits; failures are
// left to the section's own load when it is shown.
export function prefetchSectionBodies(): void {
  for (const section of Object.keys(LOADERS) as LoadedSection[]) void loadSectionBodies(section).catch(() => undefined);
}
