// The Secrets section's panel bodies: a chunk of their own, loaded when the section is shown.
import type { PanelBodies } from '../bodyTypes';
import { envAccessBodies } from './envAccessBodies';
import { vaultRecipientBodies } from './vaultRecipientBodies';

export const secretsSectionBodies: PanelBodies = { ...envAccessBodies, ...vaultRecipientBodies };
