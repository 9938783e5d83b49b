// The page-side interface that the desktop host injects into the top frame
// before any page script runs. Every method returns a Promise that rejects with
// the host's error text (or, for bridge commands, the command's error value).
export interface HostEvent<T> {
  event: string;
  payload: T;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface HttpRequest {
  method?: string;
  headers?: Record<string, string>;
  // Text is sent as its UTF-8 bytes.
  body?: string | Uint8Array;
}

export interface HttpResponse {
  status: number;
  headers: Record<string, string>;
  // The body decoded as UTF-8 text.
  body: string;
}

export interface ParlevoHost {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, callback: (event: HostEvent<T>) => void): Promise<() => void>;
  dialog: {
    // null when the user cancels; a string, or an array with `multiple`.
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
    save(options?: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null>;
    message(message: string, options?: { title?: string; kind?: 'info' | 'warning' | 'error' }): Promise<void>;
    ask(message: string, options?: { title?: string; kind?: 'info' | 'warning' | 'error' }): Promise<boolean>;
    confirm(message: string, options?: { title?: string; kind?: 'info' | 'warning' | 'error' }): Promise<boolean>;
  };
  http: {
    fetch(url: string, request?: HttpRequest): Promise<HttpResponse>;
  };
  opener: {
    open(url: string): Promise<void>;
  };
  event: {
    listen<T = unknown>(event: string, callback: (event: HostEvent<T>) => void): Promise<() => void>;
    unlisten(unlisten: () => void): Promise<void>;
    emit(event: string, payload?: unknown): Promise<void>;
  };
  app: {
    getName(): Promise<string>;
    getVersion(): Promise<string>;
    getHostVersion(): Promise<string>;
  };
}

declare global {
  interface Window {
    __PARLEVO__: ParlevoHost;
  }
}
