// Bodies of the Agent Inbox and Vault Recipients panels.
import type { PanelBodies } from '../bodyTypes';
import './agentInbox.css';
import { AgentInboxPanel } from './AgentInboxPanel';

export const agentInboxBodies: PanelBodies = {
  'Agent Inbox': AgentInboxPanel,
};
