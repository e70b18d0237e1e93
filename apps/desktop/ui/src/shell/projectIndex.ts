// The desktop indexes the folder it is given itself: once per folder and page when its index
// is empty, and again when the person asks. The backend writes only when the folder holds
// repositories the index lacks. While it runs, the Projects tile and panel say so.
import { errorText, hasNativeBridge, invokeGuarded } from '../bridge';
import { pageStore } from './pageStore';

type Rec = Record<string, unknown>;

export interface ProjectIndexState {
  // The folder being indexed now.
  indexing: string | null;
  // The last failure, said in the Projects panel.
  failure: string | null;
}

const store = pageStore<ProjectIndexState>(() => ({ indexing: null, failure: null }));
export const projectIndexState = store.get;
export const useProjectIndex = store.use;
export const resetProjectIndex = (): void => {
  tried.clear();
  store.reset();
};

const tried = new Set<string>();

// Indexes `root`; `done` gets the reply once it is written (to load the overview again).
export async function indexProjects(root: string, done: (reply: Rec) => void): Promise<void> {
  if (!hasNativeBridge() || store.get().indexing !== null) return;
  tried.add(root);
  store.update({ indexing: root, failure: null });
  try {
    const reply = await invokeGuarded<Rec>('index_desktop_projects', { root });
    store.update({ indexing: null });
    done(reply);
  } catch (caught) {
    store.update({ indexing: null, failure: errorText(caught) });
  }
}

// After an overview of `root` loads: a folder never indexed is indexed once per page.
export function indexIfEmpty(overview: Rec, done: (reply: Rec) => void): void {
  const root = typeof overview.root === 'string' ? overview.root : '';
  const projects = (overview.projects ?? {}) as Rec;
  if (root === '' || tried.has(root) || (projects.indexed_count ?? 0) !== 0) return;
  void indexProjects(root, done);
}
