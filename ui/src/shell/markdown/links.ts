// Which addresses in generated text may be handed to the system's opener. Everything else is
// shown as text: a relative address would lead one of our own windows, and an address with a
// user name hides its real host behind one that looks familiar.

const MAIL_FIELDS: ReadonlySet<string> = new Set(["subject", "body"]);
const MAIL_ADDRESS = /^[\p{L}\p{N}._+-]+@[\p{L}\p{N}.-]+$/u;

/** The address to open for a link written as `href`, in full; null for one that is refused. */
export function openableAddress(href: string): string | null {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  if (url.protocol === "https:" || url.protocol === "http:") return url.username || url.password ? null : url.href;
  if (url.protocol === "mailto:") return mailAddress(url);
  return null;
}

/** A mail link with its recipients checked and only a subject and a body kept: no copies, no attachments. */
function mailAddress(url: URL): string | null {
  try {
    const recipients = decodeURIComponent(url.pathname).split(",");
    if (!recipients.every((recipient) => MAIL_ADDRESS.test(recipient))) return null;
    // Split by hand: in a mail link "+" is a plus, not a space.
    const fields: string[] = [];
    for (const field of url.search.slice(1).split("&")) {
      const [, name, value] = /^([^=]*)=?(.*)$/su.exec(field)!;
      if (MAIL_FIELDS.has(name.toLowerCase()))
        fields.push(`${name.toLowerCase()}=${encodeURIComponent(decodeURIComponent(value))}`);
    }
    return `mailto:${recipients.join(",")}${fields.length ? `?${fields.join("&")}` : ""}`;
  } catch {
    // A broken percent escape.
    return null;
  }
}
