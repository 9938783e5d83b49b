import type { ParlevoHost } from '../host';
import { publishPath } from '../settings';
import type { Segment } from './state';

// Everything the wizard asks of the host. Each operation resolves or fails;
// a failure carries the host's reason (see describeFailure).
export interface HostAdapter {
  // Opens the native file-open dialog for one audio file. Resolves with the
  // chosen file's full path, or null when the user cancels. `event` is the
  // click that asked for it.
  loadAudio(event: Event): Promise<string | null>;
  // Makes sure the speech model is on disk, downloading it when it is not;
  // `onProgress` gets the whole download percentage each time it changes.
  initModel(onProgress: (percent: number) => void): Promise<void>;
  // Transcribes the audio file in the language (a code such as "en");
  // `onLine` gets each recognised line as it comes. Resolves with the transcript.
  transcribe(audio: string, lang: string, onLine: (text: string) => void): Promise<Segment[]>;
  // Publishes the SRT text; resolves with the public URL of the transcript.
  publishSrt(srt: string): Promise<string>;
}

export const modelType = 'base';

export const audioExtensions = ['aif', 'flac', 'm4a', 'mp3', 'mp4', 'ogg', 'rm', 'wav', 'wma'];

interface ModelDownloadPayload {
  model_type: string;
  progress: number;
}

interface TranscriptionLinePayload {
  text: string;
}

// The adapter over the desktop host's page interface. `serviceOrigin` is the
// publishing service's origin ("https://host[:port]", no trailing "/").
export function createDesktopAdapter(host: ParlevoHost, serviceOrigin: string): HostAdapter {
  // Subscribes before the command starts, so that none of its events is
  // missed, and ends the subscription however the command ends.
  async function invokeListening<R, P>(
    command: string,
    args: Record<string, unknown>,
    event: string,
    onEvent: (payload: P) => void,
  ): Promise<R> {
    const unlisten = await host.listen<P>(event, (message) => onEvent(message.payload));
    try {
      return await host.invoke<R>(command, args);
    } finally {
      unlisten();
    }
  }

  return {
    async loadAudio() {
      const chosen = await host.dialog.open({
        multiple: false,
        filters: [{ name: 'Audio', extensions: audioExtensions }],
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      return typeof path === 'string' && path !== '' ? path : null;
    },

    async initModel(onProgress) {
      await invokeListening<unknown, ModelDownloadPayload>(
        'init_model',
        { modelType },
        'model_download',
        (payload) => onProgress(payload.progress),
      );
    },

    async transcribe(audio, lang, onLine) {
      const reply = await invokeListening<unknown, TranscriptionLinePayload>(
        'transcribe',
        { audio, lang, modelType },
        'transcription_line',
        (payload) => onLine(payload.text),
      );
      if (!isTranscript(reply)) throw new Error('the reply was not a list of transcript lines');
      return reply;
    },

    async publishSrt(srt) {
      const response = await host.http.fetch(serviceOrigin + publishPath, { method: 'POST', body: srt });
      return transcriptionUrlOf(response.status, response.body);
    },
  };
}

export function isTranscript(value: unknown): value is Segment[] {
  return (
    Array.isArray(value) &&
    value.every(
      (entry) =>
        typeof entry === 'object' &&
        entry !== null &&
        typeof entry.start === 'string' &&
        typeof entry.end === 'string' &&
        typeof entry.text === 'string',
    )
  );
}

// The public URL from the publishing service's reply. Anything but a success
// status with a JSON object holding a non-empty `transcription_url` text is a
// failure.
export function transcriptionUrlOf(status: number, body: string): string {
  if (status < 200 || status > 299) throw new Error(`the service answered with status ${status}`);
  let reply: unknown;
  try {
    reply = JSON.parse(body);
  } catch {
    throw new Error(body.trim() === '' ? 'the service sent an empty reply' : 'the service did not reply with JSON');
  }
  const url =
    typeof reply === 'object' && reply !== null && !Array.isArray(reply)
      ? (reply as { transcription_url?: unknown }).transcription_url
      : undefined;
  if (typeof url !== 'string' || url.trim() === '') {
    throw new Error('the service did not reply with a transcription URL');
  }
  return url;
}
