// The Agents section's panel bodies: a chunk of their own, loaded when the section is shown.
import type { PanelBodies } from '../bodyTypes';
import { agentInboxBodies } from './agentInboxBodies';
import { remoteCommandsBodies } from './remoteCommandBodies';

export const agentsSectionBodies: PanelBodies = { ...agentInboxBodies, ...remoteCommandsBodies };
