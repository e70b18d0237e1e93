import type { ComponentChildren, JSX, VNode } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { CliPanelHeader } from '../shell/CliPanelHeader';
import { NoticeBanner } from '../shell/NoticeBanner';

// The frame of a panel: its header, the failure of the panel's own last action (until it is
// dismissed or the action succeeds), then its body when the panel has one.
export function PanelFrame({
  icon,
  title,
  action,
  id,
  wide,
  failure = null,
  onDismissFailure,
  children,
}: {
  icon: VNode<{ size?: number }>;
  title: string;
  action: string;
  id?: string;
  wide?: string;
  failure?: string | null;
  onDismissFailure?: () => void;
  children?: ComponentChildren;
}): JSX.Element {
  const line = useRef<HTMLDivElement>(null);
  // A failure said where the user cannot see it is not said: each new one is brought on
  // screen and takes the focus (the button that failed may be disabled while it ran, which
  // drops the focus to the page), so a keyboard or screen-reader user meets it once.
  useEffect(() => {
    const box = line.current;
    if (!failure || !box) return;
    box.scrollIntoView({ block: 'nearest' });
    box.focus({ preventScroll: true });
  }, [failure]);
  return (
    <section class={wide ? `panel ${wide}` : 'panel'} id={id}>
      <CliPanelHeader icon={icon} title={title} action={action} />
      {failure ? (
        <div class="panel-failure" ref={line} tabIndex={-1}>
          <NoticeBanner error={failure} notice={null} onDismiss={onDismissFailure} />
        </div>
      ) : null}
      {children}
    </section>
  );
}
