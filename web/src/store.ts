// A keyed store: one tree of plain values, written by path, with change
// notifications delivered on a zero-delay timer.
//
//   const store = createStore({ file: { status: 'hidden' }, lines: [{ text: 'a' }] });
//   store.subscribe(() => render(store.get()));
//   store.write('file.status', 'idle');
//   store.write('lines[0].text', 'b');   // one notification for both writes
//
// Paths: keys joined by ".", a list element by its index in brackets
// ("transcription_model[2].text"). A write replaces the objects along the
// path with copies (the tree is never mutated), so a tree read earlier keeps
// its values.
//
// Change rule: writing a text, number, flag or null equal to the stored value
// changes nothing and notifies nobody; writing an object or a list always
// counts as a change.
//
// Notification timing: the first change after a notification schedules one
// call of every listener on a zero-delay timer; further changes before it
// fires join that call. So the writes of one synchronous stretch appear
// together, and a value overwritten within the stretch is never seen.

export type Listener = () => void;

export interface Store<T extends object> {
  // The whole tree as it is now.
  get(): T;
  // The value at a path; throws for a path whose parent does not exist.
  read(path: string): unknown;
  // Stores the value at the path; throws for a path whose parent does not exist.
  write(path: string, value: unknown): void;
  // Calls the listener after each stretch of changes; returns the unsubscribe.
  subscribe(listener: Listener): () => void;
}

type Key = string | number;

export function parsePath(path: string): Key[] {
  const keys: Key[] = [];
  const token = /([^.[\]]+)|\[(\d+)\]/gy;
  let expectKey = true;
  let position = 0;
  while (position < path.length) {
    if (!expectKey && path[position] === '.') {
      position += 1;
      expectKey = true;
      continue;
    }
    token.lastIndex = position;
    const match = token.exec(path);
    const isName = match?.[1] !== undefined;
    if (!match || isName !== expectKey) throw new Error(`bad store path: "${path}"`);
    keys.push(isName ? match[1] : Number(match[2]));
    position = token.lastIndex;
    expectKey = false;
  }
  if (keys.length === 0 || expectKey) throw new Error(`bad store path: "${path}"`);
  return keys;
}

function isContainer(value: unknown): value is Record<Key, unknown> {
  return typeof value === 'object' && value !== null;
}

function hasSlot(container: unknown, key: Key): boolean {
  if (typeof key === 'number') return Array.isArray(container) && key < container.length;
  return isContainer(container) && !Array.isArray(container);
}

function writeAt(node: unknown, keys: Key[], depth: number, value: unknown, path: string): unknown {
  const key = keys[depth];
  if (!hasSlot(node, key)) throw new Error(`no such store path: "${path}"`);
  const container = node as Record<Key, unknown>;
  const next = depth === keys.length - 1 ? value : writeAt(container[key], keys, depth + 1, value, path);
  const copy = (Array.isArray(container) ? [...container] : { ...container }) as Record<Key, unknown>;
  copy[key] = next;
  return copy;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let tree: T = initial;
  const listeners = new Set<Listener>();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const notify = () => {
    timer = undefined;
    for (const listener of [...listeners]) listener();
  };

  const read = (path: string): unknown => {
    let node: unknown = tree;
    for (const key of parsePath(path)) {
      if (!hasSlot(node, key)) throw new Error(`no such store path: "${path}"`);
      node = (node as Record<Key, unknown>)[key];
    }
    return node;
  };

  return {
    get: () => tree,
    read,
    write(path, value) {
      const keys = parsePath(path);
      if (!isContainer(value) && Object.is(read(path), value)) return;
      tree = writeAt(tree, keys, 0, value, path) as T;
      if (timer === undefined) timer = setTimeout(notify, 0);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
