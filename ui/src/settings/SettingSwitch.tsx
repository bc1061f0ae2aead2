import type { ReactNode } from "react";

type SettingSwitchProps = {
  title: string;
  description?: ReactNode;
  /** The switch's accessible name. */
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  testId: string;
};

/** One on/off setting: its title and description beside the switch. */
export function SettingSwitch({ title, description, label, checked, disabled, onChange, testId }: SettingSwitchProps) {
  return (
    <label className="setting-row setting-switch">
      <span className="setting-text">
        <span>{title}</span>
        {description && <span className="dashboard-note">{description}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        aria-label={label}
        data-testid={testId}
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
    </label>
  );
}
