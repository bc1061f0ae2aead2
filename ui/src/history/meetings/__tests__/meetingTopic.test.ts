import { describe, expect, it } from "vitest";
import { meetingTopic } from "../meetingTopic";

describe("the topic of an untitled call", () => {
  it.each([
    [
      "Russian question words before the topic",
      "Interviewer: Расскажите, как вы работали с Kubernetes?",
      "работали с Kubernetes",
    ],
    [
      "English question words before the topic",
      "Interviewer: Tell me about your experience with React?",
      "experience with React",
    ],
    [
      "fillers dropped anywhere",
      "Собеседник: Ну а почему вы выбрали PostgreSQL, а не MongoDB для этого?",
      "выбрали PostgreSQL а не MongoDB",
    ],
    [
      "stop words dropped at the end",
      "What do you think about microservices in your team?",
      "think about microservices",
    ],
    [
      "at most five words",
      "Could you describe the CAP theorem and its trade-offs in distributed systems?",
      "describe CAP theorem and its",
    ],
    ["Russian label in any case", "ИНТЕРВЬЮЕР: Какие у вас ожидания по зарплате?", "ожидания по зарплате"],
    ["English label in any case, + and # inside words", "them: Tell me about C++ and C#?", "C++ and C#"],
    [
      "dots and hyphens inside words",
      "Interviewer: How does Node.js handle real-time updates?",
      "Node.js handle real-time updates",
    ],
    ["trailing hyphen cut", "Why Scala-?", "Scala"],
    ["a capitalised first word is lower-cased", "Interviewer: Kafka or RabbitMQ?", "kafka or RabbitMQ"],
    ["an acronym first word is kept", "SQL или NoSQL?", "SQL или NoSQL"],
    ["a capitalised word after skipped words is kept", "Ну вот, а что такое Docker?", "Docker"],
    ["the first question wins", "Hello there.\nWhy Go? And why Rust?", "Go"],
    ["sentences end at an ellipsis", "Понятно… Почему Go?", "Go"],
    ["sentences end at a line break", "Interviewer: hello\nInterviewer: Redis cluster?", "redis cluster"],
  ])("%s", (_, transcript, topic) => {
    expect(meetingTopic(transcript)).toBe(topic);
  });

  it.each([
    ["no question at all", "Interviewer: Hello.\nCandidate: Hi."],
    ["a first question of stop words only (a later one is not taken)", "Что это? Почему Go?"],
  ])("is none for %s", (_, transcript) => {
    expect(meetingTopic(transcript)).toBeNull();
  });

  it("reads only the first 4,000 characters", () => {
    const question = "\nWhy Rust?";
    expect(meetingTopic("x".repeat(4000 - question.length) + question)).toBe("Rust");
    expect(meetingTopic("x".repeat(4001 - question.length) + question)).toBeNull();
  });
});
