import type { HostAdapter } from '../../src/wizard/host_adapter';
import type { Segment } from '../../src/wizard/state';

// A promise the test settles by hand.
export interface Pending<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function pending<T>(): Pending<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A host adapter whose every call waits until the test settles it. The last
// call of each operation is kept with its arguments and callbacks.
export function createFakeAdapter() {
  const fake = {
    loadAudio: [] as Array<Pending<string | null> & { event: Event }>,
    initModel: [] as Array<Pending<void> & { onProgress: (percent: number) => void }>,
    transcribe: [] as Array<Pending<Segment[]> & { audio: string; lang: string; onLine: (text: string) => void }>,
    publishSrt: [] as Array<Pending<string> & { srt: string }>,
  };
  const adapter: HostAdapter = {
    loadAudio(event) {
      const call = { ...pending<string | null>(), event };
      fake.loadAudio.push(call);
      return call.promise;
    },
    initModel(onProgress) {
      const call = { ...pending<void>(), onProgress };
      fake.initModel.push(call);
      return call.promise;
    },
    transcribe(audio, lang, onLine) {
      const call = { ...pending<Segment[]>(), audio, lang, onLine };
      fake.transcribe.push(call);
      return call.promise;
    },
    publishSrt(srt) {
      const call = { ...pending<string>(), srt };
      fake.publishSrt.push(call);
      return call.promise;
    },
  };
  return { adapter, calls: fake };
}
