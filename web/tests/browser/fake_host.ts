// The desktop host's page interface, faked inside the page. Installed with
// page.addInitScript before the page's scripts run, so it must not use
// anything from outside its own body.
//
// The test drives it through window.__FAKE_HOST__:
//   plan(op, behaviour)  the next call of `op` ("dialog", "init_model",
//                        "transcribe", "fetch") emits behaviour.events, then
//                        resolves with behaviour.result, rejects with
//                        behaviour.error, or (behaviour.hold) waits for
//                        settle(op, {result} | {error});
//   emit(event, payload) delivers a host event to the page's listeners;
//   log                  every call the page made, in order.
export function installFakeHost(): void {
  type Behaviour = { events?: Array<[string, unknown]>; result?: unknown; error?: unknown; hold?: boolean };
  type Handler = (event: { event: string; payload: unknown }) => void;
  const log: Array<{ op: string; args: unknown }> = [];
  const plans = new Map<string, Behaviour[]>();
  const held = new Map<string, { resolve: (value: unknown) => void; reject: (reason: unknown) => void }>();
  const listeners = new Map<string, Set<Handler>>();

  const emit = (event: string, payload: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  };
  const run = (op: string, args: unknown): Promise<unknown> => {
    log.push({ op, args });
    const behaviour = plans.get(op)?.shift();
    if (!behaviour) return Promise.reject(`fake host: nothing planned for ${op}`);
    for (const [event, payload] of behaviour.events ?? []) emit(event, payload);
    if (behaviour.hold) return new Promise((resolve, reject) => held.set(op, { resolve, reject }));
    return 'error' in behaviour ? Promise.reject(behaviour.error) : Promise.resolve(behaviour.result);
  };
  const listen = async (event: string, callback: Handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(callback);
    return () => {
      listeners.get(event)?.delete(callback);
    };
  };
  const refused = (op: string) => () => Promise.reject(`fake host: ${op} is not allowed`);

  Object.defineProperty(window, '__FAKE_HOST__', {
    value: {
      log,
      plan(op: string, behaviour: Behaviour) {
        if (!plans.has(op)) plans.set(op, []);
        plans.get(op)!.push(behaviour);
      },
      emit,
      settle(op: string, outcome: { result?: unknown; error?: unknown }) {
        const call = held.get(op);
        if (!call) throw new Error(`fake host: no held call of ${op}`);
        held.delete(op);
        if ('error' in outcome) call.reject(outcome.error);
        else call.resolve(outcome.result);
      },
      listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    },
  });
  Object.defineProperty(window, '__PARLEVO__', {
    value: Object.freeze({
      invoke: (command: string, args: unknown) => run(command, args),
      listen,
      dialog: {
        open: (options: unknown) => run('dialog', options),
        save: refused('dialog.save'),
        message: refused('dialog.message'),
        ask: refused('dialog.ask'),
        confirm: refused('dialog.confirm'),
      },
      http: { fetch: (url: string, request: unknown) => run('fetch', { url, request }) },
      opener: { open: refused('opener.open') },
      event: { listen, unlisten: async (stop: () => void) => stop(), emit: async () => {} },
      app: { getName: refused('app.getName'), getVersion: refused('app.getVersion'), getHostVersion: refused('app.getHostVersion') },
    }),
  });
}
