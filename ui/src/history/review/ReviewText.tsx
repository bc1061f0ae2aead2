// Small text blocks shared by the review pages.

/** A titled text; nothing when the text is blank. */
export function LabeledText({ title, text }: { title: string; text: string | null }) {
  if (!text?.trim()) return null;
  return (
    <div>
      <h5 className="review-label">{title}</h5>
      <p className="review-text">{text}</p>
    </div>
  );
}

/** A titled list of short texts; nothing when the list is empty. */
export function TextList({ title, entries }: { title: string; entries: string[] }) {
  if (entries.length === 0) return null;
  return (
    <div>
      <h5 className="review-label">{title}</h5>
      <ul className="review-text-list">
        {entries.map((entry, index) => (
          <li key={index}>{entry}</li>
        ))}
      </ul>
    </div>
  );
}
