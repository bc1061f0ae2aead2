// A meeting as text: the copied lines and the exported Markdown file.
import type { Meeting, MeetingMessage } from "./meeting";

const MAX_FILE_NAME = 80;

/** The title without anything but letters, digits, spaces, "_" and "-"; "Quillora" when nothing is left. */
export function exportFileName(title: string): string {
  const kept = title.replace(/[^\p{L}\p{N} _-]/gu, "").trim() || "Quillora";
  return `${[...kept].slice(0, MAX_FILE_NAME).join("")}.md`;
}

export type SpeakerOf = (message: MeetingMessage) => string;

/** One line per message: speaker, ": " and what was said. */
export function copiedText(messages: MeetingMessage[], speakerOf: SpeakerOf): string {
  return messages.map((message) => `${speakerOf(message)}: ${message.content}`).join("\n");
}

/** The Markdown document; `when` writes a time as the local date and time. */
export function meetingMarkdown(meeting: Meeting, speakerOf: SpeakerOf, when: (ms: number) => string): string {
  const header = [
    `# ${meeting.title}`,
    "",
    `**Created:** ${when(meeting.createdAt)}`,
    `**Updated:** ${when(meeting.updatedAt)}`,
    `**Messages:** ${meeting.messages.length}`,
    "",
    "---",
    "",
  ];
  const body = meeting.messages.map((message) => `## ${speakerOf(message)}: ${message.content}`).join("\n\n");
  return `${header.join("\n")}\n${body}\n`;
}
