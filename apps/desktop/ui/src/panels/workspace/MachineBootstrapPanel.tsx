// Machine Bootstrap: review the plan of missing setup tools for a platform, run one reviewed
// step command at a time (on the daemon when it is healthy, else here), verify versions and
// read the recorded history. Command output is never shown.
import type { JSX } from 'preact';
import { hasNativeBridge } from '../../bridge';
import { MiniStat } from '../../shared';
import { CheckCircleIcon, CopyIcon, PlayIcon, SpinnerIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import { BootstrapJobCard, useBootstrapJobTimer } from './BootstrapJobCard';
import {
  bootstrapGroups,
  bootstrapStepKey,
  list,
  num,
  notCheckedItems,
  planStatusBadge,
  plural,
  rec,
  stepPlatformMatches,
  str,
  verificationRepairs,
  verificationSummary,
  pinsOutsideVerification,
  projectChoices,
  type Rec,
  type Tone,
} from './setupLogic';
import { NameOption, OutsideText } from '../../shared/outsideText';
import {
  changePlatform,
  chooseBootstrapProject,
  copyBootstrapCommand,
  markBootstrapStep,
  reviewBootstrap,
  runBootstrapStep,
  runSetupVerification,
  updateSetupState,
  useSetupState,
  type Platform,
  type SetupContext,
  type SetupState,
  type WizardView,
} from './setupStore';
import { CheckRow, NotCheckedList, PanelError, RepairList, ToneBadge } from './setupWidgets';

const PLATFORMS: Array<[Platform, string]> = [
  ['current', 'Current'],
  ['windows', 'Windows'],
  ['macos', 'macOS'],
  ['linux', 'Linux'],
  ['unix', 'Unix'],
  ['all', 'All'],
];

const HISTORY_FLAGS = ['detail_json_returned', 'command_text_returned', 'stdout_returned', 'stderr_returned', 'file_contents_returned', 'secret_values_returned'];
const EVENT_FLAGS = ['command_text_returned', 'stdout_returned', 'stderr_returned', 'file_contents_returned', 'secret_values_returned'];

function historyUnsafe(history: Rec): boolean {
  return HISTORY_FLAGS.some((f) => history[f] === true) || list(history.events).some((e) => EVENT_FLAGS.some((f) => rec(e)[f] === true));
}

function historyLabel(e: Rec): string {
  if (e.kind === 'setup_version_verified') {
    if (num(e.mismatch_count) > 0) return 'mismatch';
    if (num(e.failed_check_count) > 0) return 'check failed';
    if (num(e.unavailable_count) > 0 || num(e.unsupported_count) > 0) return 'attention';
    if (e.checked_count === 0 || e.status === 'no_exact_pins') return 'no pins';
    if (e.status === 'verified') return 'verified';
    return str(e.status) || 'verified';
  }
  if (e.timed_out === true) return 'timed out';
  if (e.completed === false) return 'undone';
  if (e.completed === true || e.marked_completed === true) return 'done';
  if (['completed', 'failed', 'canceled'].includes(str(e.status))) return str(e.status);
  return str(e.status) || 'recorded';
}

function labelTone(label: string): Tone {
  if (['done', 'completed', 'verified'].includes(label)) return 'good';
  if (['failed', 'canceled', 'timed out', 'mismatch', 'check failed'].includes(label)) return 'bad';
  if (['undone', 'attention'].includes(label)) return 'warn';
  return 'neutral';
}

function historyTitle(e: Rec, label: string): string {
  const name = str(e.tool) && str(e.option_code) ? `${str(e.tool)}:${str(e.option_code)}` : str(e.step_key);
  if (e.kind === 'setup_version_verified') return `${name || 'workspace'} setup ${label}`;
  if (e.kind === 'setup_bootstrap_step_completed') return `${name || 'bootstrap step'}${e.completed === false ? ' marked not done' : ' marked done'}`;
  return `${name || 'bootstrap command'} ${label}`;
}

function historyDetail(e: Rec): string {
  const created = num(e.created_at);
  const when = created > 0 ? new Date(created * 1000).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }) : 'No runs';
  const parts = [str(e.surface), str(e.platform), when];
  if (e.kind === 'setup_version_verified') {
    parts.push(`${num(e.checked_count)} checked`);
    if (e.match_count != null) parts.push(`${num(e.match_count)} match`);
    for (const [key, word] of [['mismatch_count', 'mismatch'], ['unavailable_count', 'unavailable'], ['unsupported_count', 'unsupported'], ['failed_check_count', 'failed']]) {
      if (num(e[key]) > 0) parts.push(`${num(e[key])} ${word}`);
    }
  } else {
    if (e.duration_ms != null) parts.push(`${num(e.duration_ms)}ms`);
    if (e.exit_code != null) parts.push(`exit ${num(e.exit_code)}`);
  }
  return parts.filter((p) => p !== '').join(' / ');
}

function wizardSteps(state: SetupState, history: Rec): Array<{ code: WizardView; label: string; word: string; tone: Tone }> {
  const plan = state.review ? rec(state.review.plan) : null;
  const reviewed = plan !== null;
  const runnable = !!plan && list(plan.steps).some((s) => list(rec(s).commands).length > 0);
  const started = state.lastRun !== null || state.job !== null;
  const complete = state.lastRun?.marked_completed === true || state.lastRun?.status === 'completed' || state.job?.status === 'completed';
  const verified = state.verification !== null;
  const mismatch = num(state.verification?.mismatch_count) > 0;
  const unsafe = historyUnsafe(history);
  const count = unsafe ? 0 : list(history.events).length;
  return [
    { code: 'review', label: 'Review', word: reviewed ? 'done' : 'active', tone: reviewed ? 'good' : 'neutral' },
    { code: 'execute', label: 'Execute', word: complete ? 'done' : reviewed && runnable ? 'active' : 'pending', tone: complete ? 'good' : started ? 'warn' : 'neutral' },
    { code: 'verify', label: 'Verify', word: verified && mismatch ? 'attention' : verified ? 'done' : complete ? 'active' : 'pending', tone: verified && mismatch ? 'bad' : verified ? 'good' : complete ? 'warn' : 'neutral' },
    { code: 'history', label: 'History', word: unsafe ? 'attention' : count > 0 ? 'done' : 'pending', tone: unsafe ? 'bad' : count > 0 ? 'good' : 'neutral' },
  ];
}

function StepRow({ step, state, ctx, current, completed, healthy }: { step: Rec; state: SetupState; ctx: SetupContext; current: string; completed: string[]; healthy: boolean }): JSX.Element {
  const tool = str(step.tool);
  const code = str(step.option_code);
  const key = bootstrapStepKey(tool, code);
  const label = str(step.label);
  const command = str(list(step.commands)[0]);
  const done = completed.includes(key);
  const matches = stepPlatformMatches(str(step.platform), current);
  const native = hasNativeBridge();
  const copyOnly = `${str(step.platform)} step cannot run on current ${current} machine`;
  return (
    <div class="setup-row" data-step-key={key}>
      <div>
        <strong>{label}</strong>
        <div class="quiet"><OutsideText text={str(step.description)} /></div>
        <span class="row-badges">
          <ToneBadge tone="neutral" label={tool} />
          {step.mutates_machine === true ? <ToneBadge tone="warn" label="machine change" /> : <ToneBadge tone="good" label="review" />}
          {matches ? (
            step.runs_local_commands === true ? <ToneBadge tone="warn" label="local command" /> : <ToneBadge tone="neutral" label={str(step.platform)} />
          ) : (
            <ToneBadge tone="bad" label="copy-only" tip={copyOnly} />
          )}
          {done ? <ToneBadge tone="good" label="done" /> : <ToneBadge tone="neutral" label="todo" />}
        </span>
        {command ? (
          <code>
            <OutsideText text={command} />
          </code>
        ) : null}
      </div>
      <div class="row-actions">
        <button
          type="button"
          class={done ? 'active' : ''}
          title={matches ? (done ? 'Mark bootstrap step not done' : 'Mark bootstrap step done') : copyOnly}
          aria-label={done ? `Mark ${label} not done` : `Mark ${label} done`}
          disabled={state.busy || !native || !matches}
          onClick={() => void markBootstrapStep(ctx, tool, code, !done)}
        >
          <CheckCircleIcon size={14} />
        </button>
        {command ? (
          <button
            type="button"
            title={matches ? (healthy ? 'Queue approved bootstrap job' : 'Run approved bootstrap command') : copyOnly}
            aria-label={healthy ? `Queue ${label}` : `Run ${label}`}
            disabled={state.busy || !native || !state.confirmed || !matches}
            onClick={() => {
              updateSetupState({ view: 'execute' });
              void runBootstrapStep(ctx, key, tool, code, command);
            }}
          >
            {state.executingKey === key ? <SpinnerIcon size={14} /> : <PlayIcon size={14} />}
          </button>
        ) : null}
        {command ? (
          <button type="button" title="Copy bootstrap command" aria-label={`Copy ${label}`} onClick={() => void copyBootstrapCommand(ctx, key, command)}>
            {state.copiedKey === key ? <CheckCircleIcon size={14} /> : <CopyIcon size={14} />}
          </button>
        ) : null}
      </div>
    </div>
  );
}

function VerifyButton({ state, ctx, label, extraDisabled = false }: { state: SetupState; ctx: SetupContext; label: string; extraDisabled?: boolean }): JSX.Element {
  const verifying = state.verifyTarget !== null;
  return (
    <button
      type="button"
      title="Verify setup versions"
      aria-label={label}
      disabled={state.busy || verifying || !hasNativeBridge() || extraDisabled}
      onClick={() => {
        updateSetupState({ view: 'verify' });
        void runSetupVerification(ctx, null);
      }}
    >
      {verifying ? <SpinnerIcon size={14} /> : <CheckCircleIcon size={14} />} Verify setup versions
    </button>
  );
}

export function MachineBootstrapPanel({ overview, root, refresh, notify }: PanelBodyProps): JSX.Element {
  const state = useSetupState();
  const ctx: SetupContext = { root, overview, refresh, notify };
  useBootstrapJobTimer(state, ctx);
  const native = hasNativeBridge();
  const history = rec(overview?.setup_bootstrap_history);
  const review = state.review;
  const plan = review ? rec(review.plan) : null;
  const current = review ? str(review.current_platform) : 'unknown';
  const completed = list(rec(review?.progress).completed_steps).map((s) => str(rec(s).step_key));
  const healthy = rec(overview?.daemon).healthy === true;
  const badge = planStatusBadge(plan);
  const steps = plan ? list(plan.steps).map(rec) : [];
  const copyOnlyCount = steps.filter((s) => list(s.commands).length > 0 && !stepPlatformMatches(str(s.platform), current)).length;
  const groups = plan ? bootstrapGroups(plan) : [];
  const progress = rec(review?.progress);
  const run = state.lastRun;
  const runComplete = run?.marked_completed === true || run?.status === 'completed';
  const executionComplete = runComplete || state.job?.status === 'completed';
  const summary = verificationSummary(state.verification, pinsOutsideVerification(state.verifiedProject, overview));
  const shownSteps = groups.slice(0, 4).reduce((n, g) => n + Math.min(4, g.steps.length), 0);
  const choices = projectChoices(overview);

  return (
    <div class="setup-bootstrap-panel">
      <PanelError state={state} panel="bootstrap" />
      <div class="setup-tabs" role="tablist" aria-label="Machine bootstrap flow">
        {wizardSteps(state, history).map((tab) => (
          <button type="button" role="tab" key={tab.code} aria-selected={state.view === tab.code} onClick={() => updateSetupState({ view: tab.code })}>
            <ToneBadge tone={tab.tone} label={tab.word} /> {tab.label}
          </button>
        ))}
      </div>
      <div class="setup-controls">
        <select aria-label="Bootstrap project" value={state.bootstrapProject} onChange={(e) => chooseBootstrapProject((e.target as HTMLSelectElement).value)}>
          <option value="">Workspace root</option>
          {state.bootstrapProject !== '' && !choices.includes(state.bootstrapProject) ? <NameOption value={state.bootstrapProject} /> : null}
          {choices.map((p) => (
            <NameOption value={p} key={p} />
          ))}
        </select>
        <select aria-label="Bootstrap platform" value={state.platform} onChange={(e) => changePlatform((e.target as HTMLSelectElement).value as Platform)}>
          {PLATFORMS.map(([value, text]) => (
            <option value={value} key={value}>
              {text}
            </option>
          ))}
        </select>
        <button
          type="button"
          disabled={!native || state.busy}
          onClick={() => {
            updateSetupState({ view: 'review' });
            void reviewBootstrap(ctx);
          }}
        >
          {state.busy ? <SpinnerIcon size={14} /> : null} Review
        </button>
      </div>
      <div class="setup-summary">
        <ToneBadge tone={badge.tone} label={badge.label} />
        <span>
          {plan
            ? `${num(plan.tool_count)} tools / ${num(plan.option_count)} options / ${num(plan.command_count)} commands for ${state.bootstrapProject || 'the workspace root'} on ${str(plan.platform)}`
            : 'Review missing setup tools before running installs on this machine'}
        </span>
        {plan ? <ToneBadge tone="neutral" label={`current ${current}`} /> : null}
        {copyOnlyCount > 0 ? <ToneBadge tone="warn" label={`${copyOnlyCount} copy-only`} tip={`${copyOnlyCount} reviewed command${plural(copyOnlyCount)} target another platform`} /> : null}
      </div>

      <NotCheckedList items={notCheckedItems(plan)} />
      {state.view === 'review' && plan ? (
        <div>
          <div class="setup-stats">
            <MiniStat label="Missing" value={num(plan.missing_tool_count)} />
            <MiniStat label="Commands" value={num(plan.command_count)} />
            <MiniStat label="Progress" value={review ? `${num(progress.completed_step_count)}/${num(progress.step_count)}` : '0/0'} />
            <MiniStat label="Approval" value={plan.requires_user_approval === true ? 'yes' : 'no'} />
          </div>
          {groups.length > 0 ? (
            <div class="setup-stats" aria-label="Bootstrap setup groups">
              {groups.slice(0, 4).map((g) => (
                <span class="badge neutral" key={g.code}>
                  {g.title} {`${g.missing_tool_count} tools / ${g.steps.filter((s) => completed.includes(bootstrapStepKey(str(s.tool), str(s.option_code)))).length}/${g.steps.length || g.step_count} done`}
                </span>
              ))}
              {groups.length > 4 ? <span class="badge neutral">More {`${groups.length - 4} groups`}</span> : null}
            </div>
          ) : null}
        </div>
      ) : null}

      {state.view === 'execute' ? (
        <div>
          {plan && num(plan.command_count) > 0 ? (
            <label class="setup-form">
              <input
                type="checkbox"
                checked={state.confirmed}
                disabled={!native || state.busy}
                onChange={(e) => updateSetupState({ confirmed: (e.target as HTMLInputElement).checked })}
              />
              Allow approved machine command execution
            </label>
          ) : null}
          {run ? (
            <div class="setup-summary setup-run-result" aria-label="Bootstrap run result">
              <ToneBadge
                tone={run.marked_completed === true ? 'good' : run.timed_out === true ? 'warn' : 'bad'}
                label={run.timed_out === true ? 'timed out' : str(run.status)}
              />
              <span>
                {run.marked_completed === true
                  ? `${str(run.tool)} completed in ${num(run.duration_ms)}ms`
                  : str(run.error) || `${str(run.tool)} exit ${run.exit_code == null ? 'unknown' : num(run.exit_code)}`}
              </span>
              {runComplete && state.verification ? <ToneBadge tone={summary.tone} label={summary.label} /> : null}
              {runComplete ? <VerifyButton state={state} ctx={ctx} label="Verify setup versions after bootstrap" /> : null}
            </div>
          ) : null}
          <BootstrapJobCard state={state} ctx={ctx} />
          {groups.slice(0, 4).map((g) => {
            const done = g.steps.filter((s) => completed.includes(bootstrapStepKey(str(s.tool), str(s.option_code)))).length;
            const total = g.steps.length || g.step_count;
            return (
              <div class="setup-group" key={g.code}>
                <strong>{g.title}</strong> <span class="quiet">{g.summary}</span>{' '}
                <ToneBadge tone="neutral" label={`${g.missing_tool_count} tools`} />
                <ToneBadge tone={done === total && total > 0 ? 'good' : 'neutral'} label={`${done}/${total} done`} />
                <ToneBadge tone={g.command_count > 0 ? 'warn' : 'neutral'} label={`${g.command_count} commands`} />
                {g.steps.slice(0, 4).map((s) => (
                  <StepRow key={bootstrapStepKey(str(s.tool), str(s.option_code))} step={s} state={state} ctx={ctx} current={current} completed={completed} healthy={healthy} />
                ))}
                {g.steps.length > 4 ? <p class="quiet">{`${g.steps.length - 4} more steps in this group are available from the CLI.`}</p> : null}
              </div>
            );
          })}
          {groups.length > 4 ? <p class="quiet">{`${groups.length - 4} more setup groups are available from the CLI.`}</p> : null}
          {plan && steps.length > shownSteps && groups.length > 0 ? <p class="quiet">{`${steps.length - shownSteps} more bootstrap steps are available from the CLI.`}</p> : null}
          {review && groups.length === 0 ? <p class="quiet">No reviewed bootstrap commands for this platform.</p> : null}
        </div>
      ) : null}

      {state.view === 'verify' ? (
        <div>
          <div class="setup-summary">
            <ToneBadge tone={executionComplete ? 'good' : 'neutral'} label={executionComplete ? 'ready' : 'waiting'} />
            <span>{state.verification ? summary.label : 'setup verification'}</span>
            <VerifyButton state={state} ctx={ctx} label="Verify setup versions after bootstrap" extraDisabled={!executionComplete} />
          </div>
          {list(state.verification?.checks)
            .slice(0, 4)
            .map(rec)
            .map((c, i) => (
              <CheckRow key={i} check={c} />
            ))}
          <RepairList label="Setup verification repairs" rows={verificationRepairs(state.verification, pinsOutsideVerification(state.verifiedProject, overview))} />
        </div>
      ) : null}

      {state.view === 'history' ? (
        historyUnsafe(history) ? (
          <div class="setup-summary">
            <ToneBadge tone="bad" label="history withheld" />
            <span>Setup history included unsafe disclosure flags.</span>
          </div>
        ) : list(history.events).length > 0 ? (
          <div>
            <div class="setup-summary">
              <ToneBadge tone="neutral" label={`${history.event_count == null ? list(history.events).length : num(history.event_count)} events`} />
              <span>{`${num(history.executed_count)} runs / ${num(history.completed_count)} done / ${num(history.failed_count)} failed / ${num(history.verification_count)} checks`}</span>
            </div>
            {list(history.events)
              .slice(0, 4)
              .map(rec)
              .map((e) => {
                const label = historyLabel(e);
                return (
                  <div class="setup-row" key={num(e.id)}>
                    <div>
                      <strong>{historyTitle(e, label)}</strong>
                      <div class="quiet">
                        <OutsideText text={historyDetail(e)} />
                      </div>
                    </div>
                    <ToneBadge tone={labelTone(label)} label={label} />
                  </div>
                );
              })}
          </div>
        ) : (
          <p class="quiet">No local bootstrap history yet.</p>
        )
      ) : null}
    </div>
  );
}
