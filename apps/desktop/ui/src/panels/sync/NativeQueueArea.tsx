// The native operations area: stage from the placeholder plan (preview, then apply), list
// the daemon's queue, run the native worker and recover stuck operations.
import type { JSX } from 'preact';
import { Badge, MiniStat } from '../../shared';
import { loadQueue, recoverNative, resultAdapterLabel, runNativeWorker, stageNative, type PanelContext } from './zorvelfsActions';
import { ActionButton, AreaRefusal, CheckBox, TextField } from './zorvelfsFields';
import { ADAPTER_LABELS, adapterLabel, list, num, plural, updateZorvelFs, type ZorvelFsState } from './zorvelfsModel';
import { OutsideText } from '../../shared/outsideText';

interface AreaProps {
  s: ZorvelFsState;
  ctx: PanelContext;
  native: boolean;
}

export function NativeQueueArea({ s, ctx, native }: AreaProps): JSX.Element {
  const busy = s.nativeBusy !== null;
  const pending = s.nativeOps ? num(s.nativeOps.pending_count) : 0;
  const goodBadge = (s.nativeOps ? num(s.nativeOps.pending_count) : num(s.stageResult?.operation_count)) === 0;
  const stage = s.stageResult;
  const consume = s.consumeResult;
  const worker = s.workerResult;
  const recover = s.recoverResult;
  const operations = list(s.nativeOps?.operations).slice(0, 5);
  return (
    <div class="stack zorvelfs-native">
      <div>
        <span class="eyebrow">native operations</span> <Badge good={goodBadge} label={`${pending} pending`} />
      </div>
      <AreaRefusal s={s} area="native" />
      <details>
        <summary>Staging options</summary>
        <form
          class="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void stageNative(ctx, false);
          }}
        >
          <TextField s={s} name="nativePath" label="Path" />
          <label class="zorvelfs-field">
            <span>Adapter</span>
            <select
              aria-label="Adapter"
              value={s.nativeAdapter}
              onChange={(event) => updateZorvelFs({ nativeAdapter: (event.currentTarget as HTMLSelectElement).value })}
            >
              {Object.entries(ADAPTER_LABELS).map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <TextField s={s} name="nativeLimit" label="Limit" numeric />
          <div class="toggle-row">
            <ActionButton label="Preview" submit busy={s.nativeBusy === 'preview'} disabled={!native || busy} />
            <ActionButton
              label="Apply"
              busy={s.nativeBusy === 'apply'}
              disabled={!native || busy || !s.queueConfirmed}
              onClick={() => void stageNative(ctx, true)}
            />
            <ActionButton label="Queue" busy={s.nativeBusy === 'list'} disabled={!native || busy} onClick={() => void loadQueue(ctx)} />
            <ActionButton
              label="Run"
              busy={s.nativeBusy === 'run'}
              disabled={!native || busy || !s.queueConfirmed}
              onClick={() => void runNativeWorker(ctx)}
            />
            <ActionButton
              label="Recover"
              busy={s.nativeBusy === 'recover'}
              disabled={!native || busy || !s.queueConfirmed}
              onClick={() => void recoverNative(ctx)}
            />
          </div>
        </form>
      </details>
      <div class="toggle-row">
        <CheckBox s={s} name="queueConfirmed" label="Confirm queue writes" />
        <CheckBox s={s} name="includeInactive" label="Inactive" />
      </div>
      <div class="mini-grid">
        <MiniStat label="Plan" value={num(stage?.operation_count)} />
        <MiniStat label="Placeholders" value={num(stage?.placeholder_operation_count)} />
        <MiniStat label="Availability" value={num(stage?.availability_operation_count)} />
        <MiniStat label="Queued" value={s.nativeOps ? num(s.nativeOps.operation_count) : num(stage?.staged_count)} />
      </div>
      {stage ? (
        <p class="quiet zorvelfs-stage-line">
          {stage.dry_run === true ? 'Preview only' : 'Queue written'} for {adapterLabel(stage.adapter)} at <OutsideText text={String(stage.path)} />.
        </p>
      ) : null}
      {consume ? (
        <p class="quiet zorvelfs-consume-line">
          {consume.dry_run === true
            ? `Would consume ${num(consume.would_complete_count)}`
            : `Consumed ${num(consume.completed_count)}`}{' '}
          of {num(consume.inspected_count)} inspected operations on mount #{num(consume.mount_id)}.
        </p>
      ) : null}
      {worker ? (
        <p class="quiet zorvelfs-worker-line">
          Native worker job #{String(worker.job_id)} is {String(worker.status)} for {resultAdapterLabel(worker)}.
        </p>
      ) : null}
      {recover ? (
        <p class="quiet zorvelfs-recover-line">
          Recovered {num(recover.recovered_count)} operation{plural(num(recover.recovered_count))} for{' '}
          {resultAdapterLabel(recover)}.
        </p>
      ) : null}
      {s.nativeOps ? (
        operations.length === 0 ? (
          <p class="quiet">No native operations queued.</p>
        ) : (
          <ul class="stack zorvelfs-operations" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
            {operations.map((op) => (
              <li key={String(op.id)} class="zorvelfs-operation">
                <strong>
                  <OutsideText text={String(op.path)} />
                </strong>{' '}
                <span class="quiet"><OutsideText text={String(op.action)} /></span>
                <span class="row-badges">
                  <span class="badge"><OutsideText text={String(op.status)} /></span>
                  <span class="badge">{op.is_dir === true ? 'dir' : 'file'}</span>
                </span>
              </li>
            ))}
          </ul>
        )
      ) : null}
    </div>
  );
}
