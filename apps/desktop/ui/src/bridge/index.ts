import { invokeDesktopCommand, type CommandArgs } from './client';
import { guardResponse } from './guards';

export * from './client';
export { guardResponse, responseGuards } from './guards';

// Invokes a command and runs its response guard before anything can store or show it.
export async function invokeGuarded<T = Record<string, unknown>>(command: string, args: CommandArgs = {}): Promise<T> {
  const result = await invokeDesktopCommand<T>(command, args);
  return guardResponse(command, result);
}
