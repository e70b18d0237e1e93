// Bodies of the System, App updates and Release panels.
import type { PanelBodies } from '../bodyTypes';

export const updatesBodies: PanelBodies = {};
