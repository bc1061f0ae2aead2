// The service's transcription endpoint as the page knows it: the URL and token
// of a connection, and the JSON text messages that come back (readiness,
// transcripts, voice activity, errors). The socket itself is the native side's.
import type { ServiceClient } from "../service";
import { readItem } from "../shell/storage";
import { withDeadline } from "./deadline";

export type TranscriptEvent = {
  text: string;
  isFinal: boolean;
  occurredAt?: string;
  utteranceId?: string;
  forced?: boolean;
  early?: boolean;
  decodeMs?: number;
  lowConfidence?: boolean;
  /** Only meaningful on a final: the service threw the utterance away. */
  dropped?: boolean;
};

export type VadKind = "speech_start" | "pause_candidate" | "speech_resume" | "speech_end";
export type VadEvent = { kind: VadKind; silenceMs: number; audioMs: number; utteranceId: string };

export type StreamErrorKind = "update_required" | "stt_unavailable" | "audio_stalled" | "no_audio" | "other";
export type StreamError = { message: string; kind: StreamErrorKind; code?: string; minVersion?: string };

export type Channel = "interviewer" | "candidate";
export const TRANSCRIPTION_LANGUAGE_KEY = "quillora_transcription_language";
export const TRANSCRIPTION_LANGUAGES = ["ru", "en", "auto"] as const;
export type TranscriptionLanguage = (typeof TRANSCRIPTION_LANGUAGES)[number];

/** The language calls are transcribed in, as chosen on the appearance page ("auto" unless set). */
export function readTranscriptionLanguage(): TranscriptionLanguage {
  const stored = readItem(TRANSCRIPTION_LANGUAGE_KEY);
  return stored === "ru" || stored === "en" ? stored : "auto";
}

/** What a message of the service can be, as read by `dispatchMessage`. */
export type MessageHandlers = {
  onReady(): void;
  onTranscript(event: TranscriptEvent): void;
  onVad(event: VadEvent): void;
  onError(error: StreamError): void;
};

const VAD_KINDS: readonly string[] = [
  "speech_start",
  "pause_candidate",
  "speech_resume",
  "speech_end",
] satisfies VadKind[];

const TOKEN_TIMEOUT_MS = 10_000;

/** A transcription token for one channel of a service session (GET /api/response), within 10 s. */
export function fetchTranscriptionToken(
  client: ServiceClient,
  key: string,
  sessionId: string,
  channel: Channel,
): Promise<string> {
  const query = new URLSearchParams({ sessionId, channel });
  return withDeadline(TOKEN_TIMEOUT_MS, "chat token fetch timed out", async (signal) => {
    const answer = await client.json<{ user_token?: unknown }>(`/api/response?${query}`, {
      key,
      signal,
      headers: { instance: "desktop" },
    });
    if (typeof answer.user_token !== "string" || !answer.user_token) throw new Error("No transcription token");
    return answer.user_token;
  });
}

export function transcriptionUrl(
  baseUrl: string,
  query: { channel: Channel; token: string; lang: TranscriptionLanguage; sessionId?: string },
): string {
  const { channel, token, lang, sessionId } = query;
  if (channel === "candidate" && !sessionId) throw new Error("Candidate channel requires a session");
  const params = new URLSearchParams({ channel, token });
  if (lang !== "auto") params.set("lang", lang);
  if (sessionId) params.set("sessionId", sessionId);
  if (channel === "interviewer") params.set("earlyFinal", "1");
  const base = baseUrl.replace(/^http/, "ws").replace(/\/+$/, "");
  return `${base}/api/transcribe/stream?${params}`;
}

type Message = Record<string, unknown>;

function parse(text: string): Message | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Message) : null;
  } catch {
    return null;
  }
}

/** Passes one JSON text message of the service to its handler; what cannot be read is ignored. */
export function dispatchMessage(text: string, handlers: MessageHandlers): void {
  const message = parse(text);
  if (!message) return;
  if (typeof message.error === "string") handlers.onError(streamError(message, message.error));
  else if (message.ready === true) handlers.onReady();
  else if (typeof message.vad === "string") {
    if (VAD_KINDS.includes(message.vad)) handlers.onVad(vadEvent(message, message.vad as VadKind));
  } else if (typeof message.text === "string") handlers.onTranscript(transcriptEvent(message, message.text));
}

const optionalString = (value: unknown) => (typeof value === "string" ? value : undefined);
const optionalNumber = (value: unknown) => (typeof value === "number" ? value : undefined);
const optionalBoolean = (value: unknown) => (typeof value === "boolean" ? value : undefined);

function streamError(message: Message, error: string): StreamError {
  const code = optionalString(message.code);
  return { message: error, kind: errorKind(error, code), code, minVersion: optionalString(message.minVersion) };
}

function errorKind(error: string, code: string | undefined): StreamErrorKind {
  if (code === "client_update_required" || error === "client_update_required") return "update_required";
  if (error.includes("stt_unavailable")) return "stt_unavailable";
  if (error.includes("audio_stalled")) return "audio_stalled";
  if (error.includes("no_audio")) return "no_audio";
  return "other";
}

function vadEvent(message: Message, kind: VadKind): VadEvent {
  return {
    kind,
    silenceMs: optionalNumber(message.silenceMs) ?? 0,
    audioMs: optionalNumber(message.audioMs) ?? 0,
    utteranceId: optionalString(message.utteranceId) ?? "",
  };
}

function transcriptEvent(message: Message, text: string): TranscriptEvent {
  return {
    text,
    isFinal: message.isFinal === true,
    occurredAt: optionalString(message.occurredAt),
    utteranceId: optionalString(message.utteranceId),
    forced: optionalBoolean(message.forced),
    early: optionalBoolean(message.early),
    decodeMs: optionalNumber(message.decodeMs),
    lowConfidence: optionalBoolean(message.lowConfidence),
    dropped: optionalBoolean(message.dropped),
  };
}
