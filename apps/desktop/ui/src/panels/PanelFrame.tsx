import type { JSX, VNode } from 'preact';
import { CliPanelHeader } from '../shell/CliPanelHeader';

// The frame of a panel whose controls come later: its header and nothing else.
export function PanelFrame({
  icon,
  title,
  action,
  id,
  wide,
}: {
  icon: VNode<{ size?: number }>;
  title: string;
  action: string;
  id?: string;
  wide?: string;
}): JSX.Element {
  return (
    <section class={wide ? `panel ${wide}` : 'panel'} id={id}>
      <CliPanelHeader icon={icon} title={title} action={action} />
    </section>
  );
}
