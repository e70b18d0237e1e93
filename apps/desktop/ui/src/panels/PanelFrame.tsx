import type { ComponentChildren, JSX, VNode } from 'preact';
import { CliPanelHeader } from '../shell/CliPanelHeader';

// The frame of a panel: its header, then its body when the panel has one.
export function PanelFrame({
  icon,
  title,
  action,
  id,
  wide,
  children,
}: {
  icon: VNode<{ size?: number }>;
  title: string;
  action: string;
  id?: string;
  wide?: string;
  children?: ComponentChildren;
}): JSX.Element {
  return (
    <section class={wide ? `panel ${wide}` : 'panel'} id={id}>
      <CliPanelHeader icon={icon} title={title} action={action} />
      {children}
    </section>
  );
}
