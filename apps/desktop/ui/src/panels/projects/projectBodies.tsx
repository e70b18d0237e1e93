// Bodies of the Projects panel.
import type { PanelBodies } from '../bodyTypes';
import { ProjectsPanel } from './ProjectsPanel';

export const projectsBodies: PanelBodies = { Projects: ProjectsPanel };
