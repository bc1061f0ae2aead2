import { describe, expect, it } from "vitest";
import { ConversationMemory, MEMORY_IDLE_RESET_MS, type MemoryItem } from "../conversationMemory";

/** A memory on a clock the test moves. */
function setup() {
  let now = 1_000;
  const memory = new ConversationMemory(() => now);
  const texts = () => memory.items.map((item) => `${item.role}: ${item.text}`);
  const advance = (ms: number) => (now += ms);
  return { memory, texts, advance };
}

describe("ConversationMemory", () => {
  it("replaces an utterance's earlier transcript of the same role in place", () => {
    const { memory, texts } = setup();
    memory.note({ role: "interviewer", text: "Tell me about Kafka", utteranceId: "u1" });
    memory.note({ role: "candidate", text: "Sure", utteranceId: "u1" });
    memory.note({ role: "interviewer", text: "Tell me about Kafka streams", utteranceId: "u1" });

    expect(texts()).toEqual(["interviewer: Tell me about Kafka streams", "candidate: Sure"]);
  });

  it("puts an answer right after the question holding it or held by it, replacing the answer there", () => {
    const { memory, texts, advance } = setup();
    memory.note({ role: "interviewer", text: "What is a closure?", utteranceId: "u1" });
    advance(1);
    memory.note({ role: "interviewer", text: "Fine. And a thunk, where is it used?", utteranceId: "u2" });
    advance(1);
    memory.note({ role: "candidate", text: "Let me think", utteranceId: "c1" });
    memory.note({ role: "assistant", text: "Deferred work", question: "And a thunk" });
    memory.note({ role: "assistant", text: "Captured scope", question: "what is a closure" });
    memory.note({ role: "assistant", text: "A function with its scope", question: "What is a closure? In JS" });

    expect(texts()).toEqual([
      "interviewer: What is a closure?",
      "assistant: A function with its scope",
      "interviewer: Fine. And a thunk, where is it used?",
      "assistant: Deferred work",
      "candidate: Let me think",
    ]);
  });

  it("keeps an answer to a question it does not hold in time order", () => {
    const { memory, texts } = setup();
    memory.note({ role: "interviewer", text: "Hello", utteranceId: "u1", at: 10 });
    memory.note({ role: "candidate", text: "Hi there", utteranceId: "c1", at: 30 });
    memory.note({ role: "assistant", text: "Greet back", question: "Why Rust?", at: 20 });

    expect(texts()).toEqual(["interviewer: Hello", "assistant: Greet back", "candidate: Hi there"]);
  });

  it("replaces the last item of a role with a keyless text that extends it", () => {
    const { memory, texts } = setup();
    memory.note({ role: "candidate", text: "I worked" });
    memory.note({ role: "interviewer", text: "Go on" });
    memory.note({ role: "candidate", text: "I worked on payments" });
    memory.note({ role: "candidate", text: "Then search" });
    memory.note({ role: "candidate", text: "Then search again", utteranceId: "c2" });

    expect(texts()).toEqual([
      "candidate: I worked on payments",
      "interviewer: Go on",
      "candidate: Then search",
      "candidate: Then search again",
    ]);
  });

  it("keeps the last 12 items", () => {
    const { memory } = setup();
    for (let n = 1; n <= 14; n++) memory.note({ role: "interviewer", text: `Question ${n}`, utteranceId: `u${n}` });

    expect(memory.items.map((item) => item.text)).toEqual(
      Array.from({ length: 12 }, (_, index) => `Question ${index + 3}`),
    );
  });

  it("forgets everything after 10 minutes without a new item", () => {
    const { memory, texts, advance } = setup();
    memory.note({ role: "interviewer", text: "First", utteranceId: "u1" });
    advance(MEMORY_IDLE_RESET_MS - 1);
    memory.note({ role: "interviewer", text: "Second", utteranceId: "u2" });
    advance(MEMORY_IDLE_RESET_MS);
    memory.note({ role: "interviewer", text: "Third", utteranceId: "u3" });

    expect(texts()).toEqual(["interviewer: Third"]);
  });

  it("notes trimmed text, answers without their marker lines, and ignores blank text", () => {
    const { memory } = setup();
    memory.note({ role: "interviewer", text: "  Reverse a list \n" });
    memory.note({ role: "assistant", text: "#code\nUse two pointers.\n  #design  \n" });
    memory.note({ role: "assistant", text: "#code" });
    memory.note({ role: "candidate", text: "   " });

    expect(memory.items).toEqual<MemoryItem[]>([
      { role: "interviewer", text: "Reverse a list", at: 1_000 },
      { role: "assistant", text: "Use two pointers.", at: 1_000 },
    ]);
  });

  it("sends the last 6 turns without the question's own transcript", () => {
    const { memory } = setup();
    memory.note({ role: "interviewer", text: "Hello!", utteranceId: "u0" });
    for (let n = 1; n <= 5; n++) memory.note({ role: "candidate", text: `Point ${n}`, utteranceId: `c${n}` });
    memory.note({ role: "interviewer", text: "So, what is a closure", utteranceId: "u1" });
    memory.note({ role: "interviewer", text: "in JavaScript?", utteranceId: "u2" });

    expect(memory.historyFor("So what is a closure in JavaScript?")).toEqual([
      { role: "interviewer", text: "Hello!", utteranceId: "u0" },
      ...[1, 2, 3, 4, 5].map((n) => ({ role: "candidate", text: `Point ${n}`, utteranceId: `c${n}` })),
    ]);
    expect(memory.historyFor("What is a thunk?").map((turn) => turn.text)).toEqual([
      "Point 2",
      "Point 3",
      "Point 4",
      "Point 5",
      "So, what is a closure",
      "in JavaScript?",
    ]);
  });

  it("starts empty after a reset", () => {
    const { memory } = setup();
    memory.note({ role: "interviewer", text: "Why Rust?" });
    memory.reset();

    expect(memory.items).toEqual([]);
    expect(memory.historyFor("Why Rust?")).toEqual([]);
  });
});
