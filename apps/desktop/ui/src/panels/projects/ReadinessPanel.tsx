// Readiness: how many projects are ready, the last setup-version verification and, for every
// project (those that need a person now first, four until the user asks for all), its
// package-manager intent, setup tools and setup repair rows.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { hasNativeBridge } from '../../bridge';
import { EmptyState, MiniStat } from '../../shared';
import { CheckCircleIcon, SpinnerIcon } from '../../shared/icons';
import { OutsideText, visibleText } from '../../shared/outsideText';
import { readinessHeadline } from '../../shared/readinessText';
import type { PanelBodyProps } from '../bodyTypes';
import {
  list,
  num,
  packageManagerIntentBadge,
  READINESS_ROW_LIMIT,
  readinessMoreText,
  readinessRowBadge,
  readinessRows,
  rec,
  setupToolLabel,
  str,
  verificationRepairs,
  verificationSummary,
  pinsOutsideVerification,
  workspaceVersionPinCount,
} from '../workspace/setupLogic';
import { SetupPlanRepairList } from './SetupPlanRepairList';
import { handOffSetupAction, runSetupVerification, useSetupState, type SetupContext } from '../workspace/setupStore';
import { CheckRow, PanelError, RepairList, ToneBadge } from '../workspace/setupWidgets';

function ProgressLine({ label, value, total, warn = false }: { label: string; value: number; total: number; warn?: boolean }): JSX.Element {
  const percent = total === 0 ? 0 : Math.round((value / total) * 100);
  return (
    <div>
      <div class="setup-summary">
        <span>{label}</span>
        <strong>{value}</strong>
      </div>
      <div class={warn ? 'setup-progress warn' : 'setup-progress'}>
        <div style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

export function ReadinessPanel({ overview, root, refresh, notify }: PanelBodyProps): JSX.Element {
  const state = useSetupState();
  const [showAll, setShowAll] = useState(false);
  const ctx: SetupContext = { root, overview, refresh, notify };
  const native = hasNativeBridge();
  const readiness = rec(overview?.readiness);
  if (readiness.available !== true) {
    return <EmptyState title="No readiness index" detail="Index projects first to compute setup, env, vault, and Git readiness." />;
  }
  const ready = num(readiness.ready_count);
  const attention = num(readiness.attention_count);
  const verifying = state.verifyTarget !== null;
  const pinsOutside = pinsOutsideVerification(state.verifiedProject, overview);
  const summary = verificationSummary(state.verification, pinsOutside);
  const checks = list(state.verification?.checks).map(rec);
  const rows = readinessRows(overview);
  const total = Math.max(rows.length, ready + attention);
  return (
    <div class="readiness-panel">
      <PanelError state={state} panel="readiness" />
      <ProgressLine label="Ready" value={ready} total={total} />
      <ProgressLine label="Needs attention" value={attention} total={total} warn />
      <div class="setup-stats">
        <MiniStat label="Vault attention" value={num(readiness.vault_attention_count)} />
        <MiniStat label="Placeholders" value={num(readiness.placeholder_entry_count)} />
        <MiniStat label="Setup tools missing" value={num(readiness.setup_tool_unavailable_count)} />
        <MiniStat label="Version pins" value={workspaceVersionPinCount(overview)} />
      </div>
      <div class="setup-summary">
        <button type="button" disabled={verifying || !native} onClick={() => void runSetupVerification(ctx, null, 'readiness')}>
          {state.verifyTarget === '.' ? <SpinnerIcon size={14} /> : <CheckCircleIcon size={14} />} Verify
        </button>
        <ToneBadge tone={summary.tone} label={summary.label} />
      </div>
      {checks.slice(0, 4).map((c, i) => (
        <CheckRow key={i} check={c} />
      ))}
      <RepairList label="Setup verification repairs" rows={verificationRepairs(state.verification, pinsOutside)} />
      {rows
        .slice(0, showAll ? rows.length : READINESS_ROW_LIMIT)
        .map((p) => {
          const project = str(p.project);
          const intent = p.javascript_package_manager_intent ? packageManagerIntentBadge(rec(p.javascript_package_manager_intent)) : null;
          const tools = list(p.setup_tools).map(rec);
          return (
            <div class="setup-row" key={project}>
              <div>
                <strong>
                  <OutsideText text={project} name />
                </strong>
                <div class="quiet">{readinessHeadline(p)}</div>
                {intent ? <ToneBadge tone={intent.tone} label={intent.text} tip={intent.tip} /> : null}
                {tools.slice(0, 3).map((t) => {
                  const label = setupToolLabel(t);
                  return <ToneBadge key={str(t.name)} tone={t.available === true ? 'good' : 'bad'} label={label.label} tip={label.tip} />;
                })}
                {tools.length > 3 ? <ToneBadge tone="neutral" label={`+${tools.length - 3}`} /> : null}
                <SetupPlanRepairList
                  groups={p.setup_action_groups}
                  native={native}
                  project={project}
                  verifyTarget={state.verifyTarget}
                  onHandOff={(proj, op) => void handOffSetupAction(ctx, proj, op)}
                />
              </div>
              <div class="row-actions">
                <button
                  type="button"
                  class="icon-button"
                  title={`Verify setup versions for ${visibleText(project)}`}
                  aria-label={`Verify setup versions for ${visibleText(project)}`}
                  disabled={verifying || !native}
                  onClick={() => void runSetupVerification(ctx, project, 'readiness')}
                >
                  {state.verifyTarget === project ? <SpinnerIcon size={14} /> : <CheckCircleIcon size={14} />}
                </button>
                <ToneBadge {...readinessRowBadge(p)} />
              </div>
            </div>
          );
        })}
      {rows.length > READINESS_ROW_LIMIT ? (
        <p class="quiet list-more">
          {showAll ? `All ${rows.length} projects are shown.` : readinessMoreText(rows, READINESS_ROW_LIMIT)}{' '}
          <button type="button" class="text-button compact" onClick={() => setShowAll(!showAll)}>
            {showAll ? `Show the first ${READINESS_ROW_LIMIT}` : `Show all ${rows.length}`}
          </button>
        </p>
      ) : null}
    </div>
  );
}
