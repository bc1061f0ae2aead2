// Runs in the bench's web view: times round trips and event delivery, then
// reports to the native side.
const ROUND_TRIPS = 3000;
const WARM_UP = 300;
const EVENTS = 20000;

const post = (message) => window.webkit.messageHandlers.quillora.postMessage(message);
const command = (cmd, args = {}) => post(JSON.stringify({ cmd, args }));

async function perCallMs(count, call) {
  const start = performance.now();
  for (let i = 0; i < count; i++) await call();
  return (performance.now() - start) / count;
}

function deliveredPerSecond(count) {
  return new Promise((resolve) => {
    let received = 0;
    let start = 0;
    window.__quillora_event = (message) => {
      if (message.event !== "bench-tick") return;
      if (received === 0) start = performance.now();
      if (++received === count) resolve(((count - 1) * 1000) / (performance.now() - start));
    };
    command("bench_emit", { count });
  });
}

async function run() {
  const echo = () => post('{"echo":1}');
  const version = () => command("get_app_version");
  await perCallMs(WARM_UP, echo);
  await perCallMs(WARM_UP, version);
  // Interleave the two so neither gains from running later.
  const results = { echo_ms: 0, command_ms: 0 };
  for (let round = 0; round < 3; round++) {
    results.echo_ms += (await perCallMs(ROUND_TRIPS / 3, echo)) / 3;
    results.command_ms += (await perCallMs(ROUND_TRIPS / 3, version)) / 3;
  }
  results.events_per_second = await deliveredPerSecond(EVENTS);
  results.events = EVENTS;
  results.round_trips = ROUND_TRIPS;
  await command("bench_report", { results });
}

run().catch((error) => command("bench_report", { results: { error: String(error) } }));
