// Every command result passes its guard before the UI stores or shows any of it. A guard
// throws an Error whose message is the refusal text; it never changes the result. The table
// is put together from one file per area, which holds that area's guards.
import { agentGuards } from './agents';
import { cloudAccessGuards } from './cloudAccess';
import { daemonJobGuards } from './daemonJobs';
import { enrollmentGuards } from './enrollment';
import { overviewGuards } from './overview';
import { projectGuards } from './projects';
import { remoteCommandGuards } from './remoteCommands';
import { secretGuards } from './secrets';
import { setupGuards } from './setup';
import { refuse, type Guard } from './shared';
import { transferGuards } from './transfers';
import { updateGuards } from './updates';
import { zorvelfsGuards } from './zorvelfs';

export type { Guard } from './shared';

// Each command belongs to one area; a command in two areas' tables would let the later
// table's guard silently replace the earlier one.
export const AREA_GUARDS: readonly Record<string, Guard>[] = [
  overviewGuards,
  projectGuards,
  cloudAccessGuards,
  updateGuards,
  setupGuards,
  daemonJobGuards,
  secretGuards,
  agentGuards,
  remoteCommandGuards,
  transferGuards,
  enrollmentGuards,
  zorvelfsGuards,
];

export const responseGuards: Record<string, Guard> = Object.assign({}, ...AREA_GUARDS);

// Results of these commands carry no disclosure record and pass unchecked.
export const UNGUARDED_COMMANDS = [
  'suggest_desktop_workspace_root',
  'pick_desktop_workspace_root',
  'install_cli_tool',
  'get_sync_provider_config',
  'save_sync_provider_config',
  'clear_sync_provider_config',
  'get_sync_now_status',
  'run_workspace_sync_now',
  'run_workspace_sync_pull',
  'set_desktop_telemetry_settings',
  'export_desktop_telemetry',
];

// Runs the command's guard; a command the table does not know is refused rather than
// shown unchecked, so a new command cannot slip past review.
export function guardResponse<T>(command: string, result: T): T {
  const guard = responseGuards[command];
  if (guard) {
    guard(result);
  } else if (!UNGUARDED_COMMANDS.includes(command)) {
    refuse(`${command} response has no response guard; refusing to render`);
  }
  return result;
}
