// At most three "Setup plan repairs" rows of a readiness project, each with one hand-off
// button; groups with secret-looking or disclosure-flagged metadata are only counted.
import type { JSX } from 'preact';
import { CheckCircleIcon, SlidersIcon, SpinnerIcon, TerminalIcon } from '../../shared/icons';
import { plural, setupRepairAction, setupRepairGroups, type HandOffOperation } from '../workspace/setupLogic';
import { ToneBadge } from '../workspace/setupWidgets';
import { OutsideText } from '../../shared/outsideText';

const BUTTONS: Record<HandOffOperation, { label: string; tip: string }> = {
  verify_setup_versions: { label: 'Verify', tip: 'Run explicit setup-version verification for this project.' },
  review_setup_bootstrap: { label: 'Bootstrap', tip: 'Open the reviewed Machine Bootstrap flow.' },
  pin_package_manager: { label: 'Pin', tip: 'Prefill Package Manager Pin for this project.' },
  review_setup_plan: { label: 'Plan', tip: 'Use a trusted local setup-plan view before applying repairs.' },
};

export function SetupPlanRepairList({
  groups,
  native,
  project,
  verifyTarget,
  onHandOff,
}: {
  groups: unknown;
  native: boolean;
  project: string;
  verifyTarget: string | null;
  onHandOff: (project: string, operation: HandOffOperation) => void;
}): JSX.Element | null {
  const { rows, unsafe } = setupRepairGroups(groups);
  if (rows.length === 0 && unsafe === 0) return null;
  return (
    <div class="setup-repairs" aria-label="Setup plan repairs">
      {rows.slice(0, 3).map((row) => {
        const op = setupRepairAction(row);
        const disabled = op === 'verify_setup_versions' ? verifyTarget !== null || !native : op === 'review_setup_bootstrap' ? !native : false;
        return (
          <div class="setup-row" key={row.code}>
            <div>
              <strong>{row.title}</strong>{' '}
              <ToneBadge tone={row.tone} label={row.count === 0 ? 'review' : `${row.count} action${plural(row.count)}`} />
              <div class="quiet">
                <OutsideText text={row.detail} />
              </div>
              {row.primaryOperationLabel || row.badges.length > 0 ? (
                <div class="quiet setup-repair-facts">
                  {[row.primaryOperationLabel, row.badges.join(', ')].filter((part) => part).join(': ')}
                </div>
              ) : null}
            </div>
            <div class="row-actions">
              <span class="quiet">{row.nextActions[0] ?? 'Review the setup plan from a trusted local CLI or daemon view.'}</span>
              {op ? (
                <button type="button" title={BUTTONS[op].tip} disabled={disabled} onClick={() => onHandOff(project, op)}>
                  {op === 'verify_setup_versions' && verifyTarget === project ? (
                    <SpinnerIcon size={14} />
                  ) : op === 'verify_setup_versions' ? (
                    <CheckCircleIcon size={14} />
                  ) : op === 'pin_package_manager' ? (
                    <SlidersIcon size={14} />
                  ) : (
                    <TerminalIcon size={14} />
                  )}{' '}
                  {BUTTONS[op].label}
                </button>
              ) : null}
            </div>
          </div>
        );
      })}
      {unsafe > 0 ? (
        <div class="setup-row">
          <div>
            <strong>Repair metadata withheld</strong> <ToneBadge tone="bad" label={`${unsafe} unsafe`} />
            <div class="quiet">Desktop skipped setup repair groups that claimed file, secret, or credential-like metadata.</div>
          </div>
          <span class="quiet">Inspect from a trusted local CLI after reviewing disclosure flags.</span>
        </div>
      ) : null}
    </div>
  );
}
