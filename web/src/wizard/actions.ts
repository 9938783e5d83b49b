import { createStore, type Store } from '../store';
import { failureSentence } from './failure';
import type { HostAdapter } from './host_adapter';
import { buildSrt } from './srt';
import { initialWizardState, type ProgressEntry, type WizardState } from './state';

// What the copy action needs of the web view's clipboard.
export interface TextClipboard {
  writeText(text: string): Promise<void>;
}

// The only writers of the wizard store. The asynchronous ones never reject:
// a failure puts back the keys the action had changed and names the failure
// in the failed step's `error`.
export interface WizardActions {
  setLanguage(code: string): void;
  loadFile(event: Event): Promise<void>;
  startTranscribe(): Promise<void>;
  editTranscriptionLine(index: number, text: string): void;
  publishTranscription(): Promise<void>;
  copyTranscriptionUrlToClipboard(): Promise<void>;
  downloadTranscription(): void;
}

export interface Wizard {
  store: Store<WizardState>;
  actions: WizardActions;
}

const system = (text: string): ProgressEntry => ({ type: 'system', text });

// The browser's clipboard, looked up when used: it is missing outside a
// secure context, which makes the copy fail with a reason.
const webClipboard: TextClipboard = {
  writeText: (text) => navigator.clipboard.writeText(text),
};

export interface WizardOptions {
  // Where "Copy URL" puts the URL; the web view's clipboard by default.
  clipboard?: TextClipboard;
  // The store to write, holding the initial state; a new one by default.
  store?: Store<WizardState>;
}

export function createWizard(host: HostAdapter, options: WizardOptions = {}): Wizard {
  const clipboard = options.clipboard ?? webClipboard;
  const store = options.store ?? createStore<WizardState>(initialWizardState());
  const write = (path: string, value: unknown) => store.write(path, value);

  // The values of `paths` now, for putting them back after a failure.
  const remember = (paths: string[]) => paths.map((path) => [path, store.read(path)] as const);
  const restore = (saved: ReturnType<typeof remember>) => {
    for (const [path, value] of saved) write(path, value);
  };

  const actions: WizardActions = {
    setLanguage(code) {
      write('file.status', 'idle');
      write('language.selected', code);
    },

    async loadFile(event) {
      const saved = remember(['file.status']);
      write('file.error', '');
      write('file.status', 'loading');
      let audio: string | null;
      try {
        audio = await host.loadAudio(event);
      } catch (reason) {
        restore(saved);
        write('file.error', failureSentence('The file dialog failed', reason));
        return;
      }
      if (audio === null) {
        // Cancelled: the file card stays as it was.
        restore(saved);
        return;
      }
      write('file.audio', audio);
      write('file.disabled', true);
      write('file.status', 'idle');
      write('transcribe.status', 'idle');
      // An earlier failure belonged to the earlier file.
      write('transcribe.error', '');
    },

    async startTranscribe() {
      const saved = remember([
        'transcribe.status',
        'transcribe.disabled',
        'language.disabled',
        'file.disabled',
        'transcribe.progress',
      ]);
      // Reports that arrive after the action has ended change nothing.
      let running = true;
      const progress = (entry: ProgressEntry) => {
        if (running) write('transcribe.progress', entry);
      };
      write('transcribe.error', '');
      write('transcribe.status', 'loading');
      write('transcribe.disabled', true);
      write('language.disabled', true);
      write('file.disabled', true);
      progress(system('⏳ Loading transcription model'));
      let what = 'The transcription model could not be loaded';
      try {
        await host.initModel((percent) => progress(system(`⏳ Loading transcription model: ${percent}%`)));
        // Both in one stretch: only the second is ever shown.
        progress(system('✅ Transcription model loaded'));
        progress(system('✍️ Transcription Started'));
        what = 'The transcription failed';
        const { file, language } = store.get();
        const segments = await host.transcribe(file.audio ?? '', language.selected, (line) =>
          progress({ type: 'text', text: `💬 ${line}` }),
        );
        running = false;
        write('transcription_model', segments);
        write('transcribe.progress', system('✅ Transcription Done'));
        write('transcribe.status', 'idle');
        write('edit.status', 'idle');
        write('publish.status', 'idle');
      } catch (reason) {
        running = false;
        restore(saved);
        // The file may be what failed, so another one can be chosen.
        write('file.disabled', false);
        write('transcribe.error', failureSentence(what, reason));
      }
    },

    editTranscriptionLine(index, text) {
      write(`transcription_model[${index}].text`, text);
    },

    async publishTranscription() {
      const saved = remember(['publish.status', 'edit.disabled', 'publish.disabled']);
      write('publish.error', '');
      write('publish.status', 'loading');
      write('edit.disabled', true);
      write('publish.disabled', true);
      try {
        const url = await host.publishSrt(buildSrt(store.get().transcription_model));
        write('transcription_url', url);
        write('publish.status', 'idle');
        write('done.status', 'idle');
      } catch (reason) {
        restore(saved);
        write('publish.error', failureSentence('Publishing failed', reason));
      }
    },

    async copyTranscriptionUrlToClipboard() {
      write('done.error', '');
      try {
        await clipboard.writeText(store.get().transcription_url);
      } catch (reason) {
        write('done.error', failureSentence('Copying the URL failed', reason));
        return;
      }
      write('done.copied', true);
    },

    downloadTranscription() {
      write('done.downloaded', true);
    },
  };

  return { store, actions };
}
