// The page-side interface that the desktop host injects before any page script runs.
export interface HostEvent<T> {
  event: string;
  payload: T;
}

export interface ParlevoHost {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, callback: (event: HostEvent<T>) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __PARLEVO__: ParlevoHost;
  }
}
