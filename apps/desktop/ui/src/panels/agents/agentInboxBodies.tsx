// Bodies of the Agent Inbox and Vault Recipients panels.
import type { PanelBodies } from '../bodyTypes';

export const agentInboxBodies: PanelBodies = {};
