// Item guards of the Remote Commands panel, run on the parts of a reply after the command's
// own guard passed it.
import { remoteCommandRule, walkReplyForSecrets } from '../guards';

type Rec = Record<string, unknown>;

function each(label: string, items: unknown): void {
  for (const item of Array.isArray(items) ? items : []) walkReplyForSecrets(label, item, remoteCommandRule);
}

export function guardRemoteCommandJobList(result: Rec): void {
  each('remote command execution job', result.jobs);
}

export function guardRemoteCommandResults(result: Rec): void {
  each('remote command result', result.results);
}
