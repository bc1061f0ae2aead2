// Small text blocks shared by the review pages.

/** A titled text; nothing when the text is blank. */
export function LabeledText({ title, text }: { title: string; text: string | null }) {
  if (!text?.trim()) return null;
  return (
    <div>
      <h5 className="history-caption review-label">{title}</h5>
      <p className="review-text">{text}</p>
    </div>
  );
}

/** A titled list of short texts; nothing when the list is empty. */
export function TextList({ title, entries }: { title: string; entries: string[] }) {
  if (entries.length === 0) return null;
  return (
    <div>
      <h5 className="history-caption review-label">{title}</h5>
      <ul className="review-text-list">
        {entries.map((entry, index) => (
          <li key={index}>{entry}</li>
        ))}
      </ul>
    </div>
  );
}

/** A titled text area for the user's own words. */
export function LabeledTextArea({
  label,
  testId,
  value,
  onChange,
  placeholder,
  disabled,
}: {
  label: string;
  testId: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
}) {
  return (
    <label className="review-field">
      <span>{label}</span>
      <textarea
        className="history-input review-textarea"
        data-testid={testId}
        placeholder={placeholder}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}
