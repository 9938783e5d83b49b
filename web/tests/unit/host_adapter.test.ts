import { describe, expect, it } from 'vitest';
import type { HostEvent, HttpRequest, HttpResponse, OpenDialogOptions, ParlevoHost } from '../../src/host';
import { defaultServiceOrigin, normalizeOrigin, serviceOrigin } from '../../src/settings';
import { describeFailure, failureSentence } from '../../src/wizard/failure';
import { createDesktopAdapter } from '../../src/wizard/host_adapter';

type Handler = (event: HostEvent<unknown>) => void;

// A page interface that logs the order of subscriptions and commands, and
// lets a command emit events before it replies.
function fakeHost(options: {
  dialog?: () => Promise<string | string[] | null>;
  command?: (name: string, args: Record<string, unknown>, emit: (event: string, payload: unknown) => void) => Promise<unknown>;
  fetch?: (url: string, request?: HttpRequest) => Promise<HttpResponse>;
}) {
  const log: string[] = [];
  const listeners = new Map<string, Set<Handler>>();
  const dialogOptions: Array<OpenDialogOptions | undefined> = [];
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };
  const listen = async <T,>(event: string, callback: (event: HostEvent<T>) => void) => {
    log.push(`listen ${event}`);
    const handler = callback as Handler;
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(handler);
    return () => {
      log.push(`unlisten ${event}`);
      listeners.get(event)!.delete(handler);
    };
  };
  const refuse = () => Promise.reject('not allowed');
  const host = {
    invoke: async (command: string, args: Record<string, unknown> = {}) => {
      log.push(`invoke ${command} ${JSON.stringify(args)}`);
      return options.command ? options.command(command, args, emit) : null;
    },
    listen,
    dialog: {
      open: async (opts?: OpenDialogOptions) => {
        dialogOptions.push(opts);
        return options.dialog ? options.dialog() : null;
      },
      save: refuse,
      message: refuse,
      ask: refuse,
      confirm: refuse,
    },
    http: { fetch: (url: string, request?: HttpRequest) => (options.fetch ? options.fetch(url, request) : refuse()) },
    opener: { open: refuse },
    event: { listen, unlisten: async (stop: () => void) => stop(), emit: async () => {} },
    app: { getName: refuse, getVersion: refuse, getHostVersion: refuse },
  } as unknown as ParlevoHost;
  return { host, log, dialogOptions, listeners };
}

const origin = 'http://127.0.0.1:47615';
const segment = { end: '00:00:01,000', start: '00:00:00,000', text: 'Hi.' };

describe('desktop adapter', () => {
  it('asks the dialog for one audio file and passes on the path, or null when cancelled', async () => {
    const answers: Array<string | string[] | null> = ['/home/ana/a b.mp3', null, ['/x/first.wav', '/x/second.wav'], ''];
    const fake = fakeHost({ dialog: async () => answers.shift() ?? null });
    const adapter = createDesktopAdapter(fake.host, origin);
    const results = [];
    for (let i = 0; i < 4; i += 1) results.push(await adapter.loadAudio(new Event('click')));
    expect(results).toEqual(['/home/ana/a b.mp3', null, '/x/first.wav', null]);
    expect(fake.dialogOptions[0]).toEqual({
      multiple: false,
      filters: [{ name: 'Audio', extensions: ['aif', 'flac', 'm4a', 'mp3', 'mp4', 'ogg', 'rm', 'wav', 'wma'] }],
    });
  });

  it('subscribes to the download before init_model, passes percentages on and unsubscribes after', async () => {
    const fake = fakeHost({
      command: async (_name, _args, emit) => {
        emit('model_download', { model_type: 'base', progress: 1 });
        emit('model_download', { model_type: 'base', progress: 100 });
        return null;
      },
    });
    const seen: number[] = [];
    await createDesktopAdapter(fake.host, origin).initModel((percent) => seen.push(percent));
    expect(seen).toEqual([1, 100]);
    expect(fake.log).toEqual(['listen model_download', 'invoke init_model {"modelType":"base"}', 'unlisten model_download']);
  });

  it('subscribes to lines before transcribe, passes them on and resolves with the transcript', async () => {
    const fake = fakeHost({
      command: async (_name, _args, emit) => {
        emit('transcription_line', { text: ' Hi.' });
        return [segment];
      },
    });
    const lines: string[] = [];
    const result = await createDesktopAdapter(fake.host, origin).transcribe('/a/ep.mp3', 'iw', (text) => lines.push(text));
    expect(result).toEqual([segment]);
    expect(lines).toEqual([' Hi.']);
    expect(fake.log).toEqual([
      'listen transcription_line',
      'invoke transcribe {"audio":"/a/ep.mp3","lang":"iw","modelType":"base"}',
      'unlisten transcription_line',
    ]);
  });

  it.each<[string, () => Promise<unknown>, unknown]>([
    ['an AppError', () => Promise.reject({ message: 'failed to run model' }), { message: 'failed to run model' }],
    ['a bridge error', () => Promise.reject('unknown command'), 'unknown command'],
    ['a reply that is not a transcript', async () => [{ start: 1 }], new Error('the reply was not a list of transcript lines')],
    ['a null reply', async () => null, new Error('the reply was not a list of transcript lines')],
  ])('fails the transcription on %s and still unsubscribes', async (_, reply, reason) => {
    const fake = fakeHost({ command: reply });
    await expect(createDesktopAdapter(fake.host, origin).transcribe('/a', 'en', () => {})).rejects.toEqual(reason);
    expect(fake.log.at(-1)).toBe('unlisten transcription_line');
    expect(fake.listeners.get('transcription_line')?.size).toBe(0);
  });

  it('posts the SRT text to the service as it is, with no headers of its own', async () => {
    const requests: Array<[string, HttpRequest | undefined]> = [];
    const fake = fakeHost({
      fetch: async (url, request) => {
        requests.push([url, request]);
        return { status: 201, headers: {}, body: '{"transcription_url":"https://s.example/t/1.srt","id":7}' };
      },
    });
    const url = await createDesktopAdapter(fake.host, origin).publishSrt('1\nx\n\n');
    expect(url).toBe('https://s.example/t/1.srt');
    expect(requests).toEqual([[`${origin}/api/transcriptions`, { method: 'POST', body: '1\nx\n\n' }]]);
  });

  it.each<[string, number, string, string]>([
    ['an error status', 500, '{"transcription_url":"https://s.example/t/1.srt"}', 'the service answered with status 500'],
    ['a redirect status', 302, '', 'the service answered with status 302'],
    ['an empty body', 200, '', 'the service sent an empty reply'],
    ['a body that is not JSON', 200, '<html>busy</html>', 'the service did not reply with JSON'],
    ['a JSON list', 200, '["https://s.example/t/1.srt"]', 'the service did not reply with a transcription URL'],
    ['no transcription_url', 200, '{"url":"https://s.example/t/1.srt"}', 'the service did not reply with a transcription URL'],
    ['a transcription_url that is not text', 200, '{"transcription_url":17}', 'the service did not reply with a transcription URL'],
    ['an empty transcription_url', 200, '{"transcription_url":""}', 'the service did not reply with a transcription URL'],
  ])('takes %s as a failed publication', async (_, status, body, message) => {
    const fake = fakeHost({ fetch: async () => ({ status, headers: {}, body }) });
    await expect(createDesktopAdapter(fake.host, origin).publishSrt('')).rejects.toThrow(message);
  });

  it('passes a refusal of the HTTP client on', async () => {
    const refusal = 'url not allowed on the configured scope: http://127.0.0.1:47615/api/transcriptions';
    const fake = fakeHost({ fetch: () => Promise.reject(refusal) });
    await expect(createDesktopAdapter(fake.host, origin).publishSrt('')).rejects.toBe(refusal);
  });
});

describe('failure texts', () => {
  it.each<[unknown, string]>([
    [{ message: 'failed to load model' }, 'failed to load model'],
    ['  unknown command  ', 'unknown command'],
    [new Error('the service sent an empty reply'), 'the service sent an empty reply'],
    ['', 'no reason given'],
    [undefined, 'no reason given'],
    [{ code: 3 }, '{"code":3}'],
    [42, '42'],
  ])('describes %j as %j', (reason, text) => {
    expect(describeFailure(reason)).toBe(text);
  });

  it('ends the sentence once', () => {
    expect(failureSentence('Publishing failed', 'the service sent an empty reply')).toBe(
      'Publishing failed: the service sent an empty reply.',
    );
    expect(failureSentence('Copying the URL failed', { message: 'Write permission denied.' })).toBe(
      'Copying the URL failed: Write permission denied.',
    );
  });
});

describe('service origin', () => {
  it('is the build setting PARLEVO_SERVICE_ORIGIN, or the product service by default', () => {
    expect(serviceOrigin).toBe(normalizeOrigin(process.env.PARLEVO_SERVICE_ORIGIN || defaultServiceOrigin));
    expect(normalizeOrigin(' http://127.0.0.1:47615/ ')).toBe('http://127.0.0.1:47615');
  });
});
