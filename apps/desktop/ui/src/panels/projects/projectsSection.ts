// The Projects section's panel bodies: a chunk of their own, loaded when the section is shown.
import type { PanelBodies } from '../bodyTypes';
import { projectsBodies } from './projectBodies';
import { readinessBodies } from './readinessBodies';

export const projectsSectionBodies: PanelBodies = { ...projectsBodies, ...readinessBodies };
