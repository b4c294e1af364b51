// Runs: korva in a Web Worker on the editor's text, a short pause after the
// last change, one run at a time (a change during a run asks for one more
// after it), abandoned past a time limit. Each run ends in one compile result
// (web/page/src/result.js, with the text it was made from) handed to
// onResult with the editor's mark of that text (editor.mark); an abandoned or
// failed run in {abandoned: true, message}. ask(query) puts a question about
// the text (hover, completion) to the same worker.
const RUN_LIMIT_MS = 2000; // a run that takes longer is abandoned
const DEBOUNCE_MS = 200;

// workerSource: the worker's script; program: {name(), validName(v)};
// editor: the editor; say(kind, text): the status line; onRunning(): a run
// starts; onResult(result, mark); onBadName(): no run, for the name is not
// one korva can be given.
export function makeRunner({ workerSource, program, editor, say, onRunning, onResult, onBadName }) {
  let worker = null;
  let queryId = 0;
  const queries = new Map(); // q -> resolve
  let workerUrl = null;
  let runId = 0;
  let inFlight = null; // {id, timer, text}
  let pending = null; // the outputs of the run asked for next, or true for a korva run
  let debounceTimer = null;
  let last = null;

  function startWorker() {
    if (!workerUrl) workerUrl = URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
    worker = new Worker(workerUrl);
    worker.onmessage = (e) => (e.data.q ? answered(e.data) : onMessage(e));
    worker.onerror = (e) => {
      e.preventDefault();
      abandon("The assembler's worker failed: " + (e.message || "unknown error"));
    };
  }

  // outputs: a run's outputs to read in place of a run of korva (see
  // korvaPlayground.showOutputs), or undefined.
  function request(outputs) {
    clearTimeout(debounceTimer);
    debounceTimer = null;
    if (inFlight) {
      pending = outputs || true;
      return;
    }
    pending = null;
    const name = program.name();
    if (!program.validName(name)) {
      say("bad", "The program name may hold letters, digits, - and _ (1 to 32 characters): nothing is assembled until it does.");
      onBadName();
      return;
    }
    if (!worker) startWorker();
    const id = ++runId;
    const text = editor.getText();
    const source = new TextEncoder().encode(text);
    inFlight = {
      id,
      text,
      mark: editor.mark(),
      timer: setTimeout(
        () => abandon("korva took longer than " + RUN_LIMIT_MS / 1000 + " s on this source; the run was abandoned. The text in the editor is kept."),
        RUN_LIMIT_MS,
      ),
    };
    onRunning();
    worker.postMessage({ id, name, source, outputs }, [source.buffer]);
  }

  function answered({ q, value }) {
    const resolve = queries.get(q);
    queries.delete(q);
    if (resolve) resolve(value);
  }

  function abandon(message) {
    if (worker) worker.terminate();
    worker = null;
    for (const resolve of queries.values()) resolve(null);
    queries.clear();
    if (inFlight) {
      clearTimeout(inFlight.timer);
      editor.release(inFlight.mark);
    }
    inFlight = null;
    last = null;
    onResult({ abandoned: true, message });
    if (pending) request(pending === true ? undefined : pending);
  }

  function onMessage(e) {
    const msg = e.data;
    if (!inFlight || msg.id !== inFlight.id) return;
    clearTimeout(inFlight.timer);
    if (msg.ran) return; // korva finished within the limit; its outputs follow
    const { text, mark } = inFlight;
    inFlight = null;
    if (pending) {
      editor.release(mark);
      request(pending === true ? undefined : pending);
      return;
    }
    if (!msg.ok) {
      editor.release(mark);
      abandon("The assembler's worker failed: " + msg.error);
      return;
    }
    last = msg.result;
    last.text = text;
    onResult(last, mark);
  }

  return {
    // A run a short pause from now (after a change).
    soon() {
      clearTimeout(debounceTimer);
      debounceTimer = setTimeout(request, DEBOUNCE_MS);
    },
    now: () => request(),
    showOutputs: (outputs) => request(outputs),
    // True once the page shows the outcome of a run of the editor's text.
    settled: () => !inFlight && !pending && !debounceTimer,
    runId: () => runId,
    last: () => last,
    // A Promise of the worker's answer to a question about the text, null
    // when the worker stopped before it answered.
    ask(query) {
      if (!worker) startWorker();
      const q = ++queryId;
      return new Promise((resolve) => {
        queries.set(q, resolve);
        worker.postMessage({ ...query, q });
      });
    },
  };
}
