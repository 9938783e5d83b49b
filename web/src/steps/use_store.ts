import { useLayoutEffect, useState } from 'preact/hooks';
import type { Store } from '../store';

// The store's whole tree; the calling component renders again after every
// stretch of changes. Subscribes during layout so that no change made right
// after the first render is missed.
export function useStoreTree<T extends object>(store: Store<T>): T {
  const [, setRevision] = useState(0);
  useLayoutEffect(() => store.subscribe(() => setRevision((revision) => revision + 1)), [store]);
  return store.get();
}
