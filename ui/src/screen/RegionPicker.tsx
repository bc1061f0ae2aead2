export function RegionPicker({ monitorIndex }: { monitorIndex: number }) {
  return <div data-testid="region-picker" data-monitor-index={monitorIndex} />;
}
