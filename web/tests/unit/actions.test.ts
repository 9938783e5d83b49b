import { describe, expect, it, vi } from 'vitest';
import { createStore, type Store } from '../../src/store';
import { createWizard } from '../../src/wizard/actions';
import { initialWizardState, type Segment, type StepKey, type WizardState } from '../../src/wizard/state';
import { createFakeAdapter } from './fake_adapter';

const transcript: Segment[] = [
  { start: '00:00:00,000', end: '00:00:02,500', text: 'Hello and welcome.' },
  { start: '00:00:02,500', end: '00:00:05,000', text: 'This is the show.' },
];
const episode = '/home/ana/Podcasts/episode 12.mp3';
const publishedUrl = 'https://parlevo.ondacast.com/t/4f2a.srt';
const click = new Event('click');

// A wizard over a store that logs every write that changed something, in order.
function setup() {
  const inner = createStore(initialWizardState());
  const writes: Array<[string, unknown]> = [];
  const store: Store<WizardState> = {
    ...inner,
    write(path, value) {
      const before = inner.get();
      inner.write(path, value);
      if (inner.get() !== before) writes.push([path, value]);
    },
  };
  const clipboard = { writeText: vi.fn(async (_text: string) => {}) };
  const { adapter, calls } = createFakeAdapter();
  const { actions } = createWizard(adapter, { store, clipboard });
  // The writes since the last call.
  const taken = () => writes.splice(0);
  return { store, actions, calls, clipboard, taken };
}

// Lets every awaited call continue and every scheduled notification fire.
async function settle() {
  for (let i = 0; i < 3; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

const steps: StepKey[] = ['language', 'file', 'transcribe', 'edit', 'publish', 'done'];
// One step's status and flag as the state table writes them: "idle, off".
const row = (state: WizardState) =>
  Object.fromEntries(steps.map((key) => [key, state[key].status + (state[key].disabled ? ', off' : '')]));

const system = (text: string) => ({ type: 'system', text });

// Brings a fresh wizard to a moment of a successful run.
async function runUntil(moment: 'language chosen' | 'file chosen' | 'transcript received' | 'published') {
  const wizard = setup();
  const { actions, calls } = wizard;
  actions.setLanguage('de');
  if (moment === 'language chosen') return wizard;
  void actions.loadFile(click);
  calls.loadAudio[0].resolve(episode);
  await settle();
  if (moment === 'file chosen') return wizard;
  void actions.startTranscribe();
  calls.initModel[0].resolve();
  await settle();
  calls.transcribe[0].resolve(transcript);
  await settle();
  if (moment === 'transcript received') return wizard;
  void actions.publishTranscription();
  calls.publishSrt[0].resolve(publishedUrl);
  await settle();
  return wizard;
}

describe('a run through the wizard', () => {
  it('writes each action in order and moves the cards as the state table says', async () => {
    const { store, actions, calls, clipboard, taken } = setup();
    expect(row(store.get())).toEqual({
      language: 'idle', file: 'hidden', transcribe: 'hidden', edit: 'hidden', publish: 'hidden', done: 'hidden',
    });

    actions.setLanguage('fr');
    expect(taken()).toEqual([['file.status', 'idle'], ['language.selected', 'fr']]);
    actions.setLanguage('en');
    expect(taken()).toEqual([['language.selected', 'en']]);
    expect(row(store.get()).file).toBe('idle');

    const loading = actions.loadFile(click);
    expect(taken()).toEqual([['file.status', 'loading']]);
    expect(calls.loadAudio[0].event).toBe(click);
    calls.loadAudio[0].resolve(episode);
    await loading;
    expect(taken()).toEqual([
      ['file.audio', episode],
      ['file.disabled', true],
      ['file.status', 'idle'],
      ['transcribe.status', 'idle'],
    ]);
    expect(row(store.get())).toMatchObject({ file: 'idle, off', transcribe: 'idle' });

    const transcribing = actions.startTranscribe();
    // `file.disabled` is already set, so its write changes nothing.
    expect(taken()).toEqual([
      ['transcribe.status', 'loading'],
      ['transcribe.disabled', true],
      ['language.disabled', true],
      ['transcribe.progress', system('⏳ Loading transcription model')],
    ]);
    expect(row(store.get())).toMatchObject({ language: 'idle, off', file: 'idle, off', transcribe: 'loading, off' });
    calls.initModel[0].onProgress(0);
    calls.initModel[0].onProgress(100);
    expect(taken()).toEqual([
      ['transcribe.progress', system('⏳ Loading transcription model: 0%')],
      ['transcribe.progress', system('⏳ Loading transcription model: 100%')],
    ]);
    calls.initModel[0].resolve();
    await settle();
    expect(taken()).toEqual([
      ['transcribe.progress', system('✅ Transcription model loaded')],
      ['transcribe.progress', system('✍️ Transcription Started')],
    ]);
    expect(calls.transcribe[0]).toMatchObject({ audio: episode, lang: 'en' });
    calls.transcribe[0].onLine(' Hello and welcome.');
    expect(taken()).toEqual([['transcribe.progress', { type: 'text', text: '💬  Hello and welcome.' }]]);
    calls.transcribe[0].resolve(transcript);
    await transcribing;
    expect(taken()).toEqual([
      ['transcription_model', transcript],
      ['transcribe.progress', system('✅ Transcription Done')],
      ['transcribe.status', 'idle'],
      ['edit.status', 'idle'],
      ['publish.status', 'idle'],
    ]);
    expect(row(store.get())).toEqual({
      language: 'idle, off', file: 'idle, off', transcribe: 'idle, off', edit: 'idle', publish: 'idle', done: 'hidden',
    });

    actions.editTranscriptionLine(1, 'This is\nthe show!');
    actions.editTranscriptionLine(0, 'Hello and welcome.');
    expect(taken()).toEqual([['transcription_model[1].text', 'This is\nthe show!']]);
    expect(store.get().transcription_model[1]).toEqual({ ...transcript[1], text: 'This is\nthe show!' });

    const publishing = actions.publishTranscription();
    expect(taken()).toEqual([
      ['publish.status', 'loading'],
      ['edit.disabled', true],
      ['publish.disabled', true],
    ]);
    expect(calls.publishSrt[0].srt).toBe(
      '1\n00:00:00,000 --> 00:00:02,500\nHello and welcome.\n\n2\n00:00:02,500 --> 00:00:05,000\nThis is\nthe show!\n\n',
    );
    calls.publishSrt[0].resolve(publishedUrl);
    await publishing;
    expect(taken()).toEqual([
      ['transcription_url', publishedUrl],
      ['publish.status', 'idle'],
      ['done.status', 'idle'],
    ]);
    expect(row(store.get())).toEqual({
      language: 'idle, off', file: 'idle, off', transcribe: 'idle, off', edit: 'idle, off', publish: 'idle, off',
      done: 'idle',
    });

    await actions.copyTranscriptionUrlToClipboard();
    expect(clipboard.writeText).toHaveBeenCalledWith(publishedUrl);
    expect(taken()).toEqual([['done.copied', true]]);
    actions.downloadTranscription();
    actions.downloadTranscription();
    expect(taken()).toEqual([['done.downloaded', true]]);
  });

  it('shows the progress of one stretch at once and never "✅ Transcription model loaded"', async () => {
    const { store, actions, calls } = await runUntil('file chosen');
    const shown: string[] = [];
    store.subscribe(() => shown.push(store.get().transcribe.progress.text));
    void actions.startTranscribe();
    await settle();
    for (const percent of [3, 4, 5]) calls.initModel[0].onProgress(percent);
    await settle();
    calls.initModel[0].onProgress(99);
    calls.initModel[0].resolve();
    await settle();
    calls.transcribe[0].onLine(' first');
    calls.transcribe[0].onLine(' second');
    await settle();
    calls.transcribe[0].resolve([]);
    await settle();
    expect(shown).toEqual([
      '⏳ Loading transcription model',
      '⏳ Loading transcription model: 5%',
      '✍️ Transcription Started',
      '💬  second',
      '✅ Transcription Done',
    ]);
  });

  it('opens review and publishing for an empty transcript and publishes an empty text', async () => {
    const { store, actions, calls } = await runUntil('file chosen');
    void actions.startTranscribe();
    calls.initModel[0].resolve();
    await settle();
    calls.transcribe[0].resolve([]);
    await settle();
    expect(row(store.get())).toMatchObject({ edit: 'idle', publish: 'idle' });
    void actions.publishTranscription();
    expect(calls.publishSrt[0].srt).toBe('');
  });

  it('publishes the transcript as it was when "Publish" was pressed', async () => {
    const { store, actions, calls } = await runUntil('transcript received');
    void actions.publishTranscription();
    actions.editTranscriptionLine(0, 'Too late');
    expect(calls.publishSrt[0].srt).toContain('\nHello and welcome.\n');
    expect(calls.publishSrt[0].srt).not.toContain('Too late');
    expect(store.get().transcription_model[0].text).toBe('Too late');
  });
});

describe('failures put the wizard back and say what failed', () => {
  type Case = {
    name: string;
    from: 'language chosen' | 'file chosen' | 'transcript received' | 'published';
    fail: (wizard: Awaited<ReturnType<typeof runUntil>>) => Promise<void>;
    // What differs from the state before the action: step key, then its changed keys.
    expected: Partial<Record<StepKey, Record<string, unknown>>>;
  };

  const cases: Case[] = [
    {
      name: 'the file dialog fails',
      from: 'language chosen',
      async fail({ actions, calls }) {
        void actions.loadFile(click);
        calls.loadAudio[0].reject('dialog not available');
      },
      expected: { file: { error: 'The file dialog failed: dialog not available.' } },
    },
    {
      name: 'the file dialog is cancelled',
      from: 'language chosen',
      async fail({ actions, calls }) {
        void actions.loadFile(click);
        calls.loadAudio[0].resolve(null);
      },
      expected: {},
    },
    {
      name: 'the model download fails after some progress',
      from: 'file chosen',
      async fail({ actions, calls }) {
        void actions.startTranscribe();
        calls.initModel[0].onProgress(40);
        await settle();
        calls.initModel[0].reject({ message: 'failed to download model' });
      },
      expected: {
        transcribe: { error: 'The transcription model could not be loaded: failed to download model.' },
        file: { disabled: false },
      },
    },
    {
      name: 'the transcription fails after a line',
      from: 'file chosen',
      async fail({ actions, calls }) {
        void actions.startTranscribe();
        calls.initModel[0].resolve();
        await settle();
        calls.transcribe[0].onLine(' Hello');
        await settle();
        calls.transcribe[0].reject({ message: 'failed to decode mp3' });
      },
      expected: {
        transcribe: { error: 'The transcription failed: failed to decode mp3.' },
        file: { disabled: false },
      },
    },
    {
      name: 'the bridge refuses the transcription',
      from: 'file chosen',
      async fail({ actions, calls }) {
        void actions.startTranscribe();
        calls.initModel[0].resolve();
        await settle();
        calls.transcribe[0].reject('command transcribe missing required key lang');
      },
      expected: {
        transcribe: { error: 'The transcription failed: command transcribe missing required key lang.' },
        file: { disabled: false },
      },
    },
    {
      name: 'publishing fails',
      from: 'transcript received',
      async fail({ actions, calls }) {
        void actions.publishTranscription();
        calls.publishSrt[0].reject(new Error('the service answered with status 502'));
      },
      expected: { publish: { error: 'Publishing failed: the service answered with status 502.' } },
    },
    {
      name: 'the clipboard refuses the URL',
      from: 'published',
      async fail({ actions, clipboard }) {
        clipboard.writeText.mockRejectedValueOnce({ name: 'NotAllowedError', message: 'Write permission denied.' });
        await actions.copyTranscriptionUrlToClipboard();
      },
      expected: { done: { error: 'Copying the URL failed: Write permission denied.' } },
    },
  ];

  it.each(cases)('when $name', async ({ from, fail, expected }) => {
    const wizard = await runUntil(from);
    const before = wizard.store.get();
    await fail(wizard);
    await settle();
    const after = structuredClone(before) as unknown as Record<string, Record<string, unknown>>;
    for (const [key, changes] of Object.entries(expected)) Object.assign(after[key], changes);
    expect(wizard.store.get()).toEqual(after);
  });

  it('ignores progress that arrives after a failure', async () => {
    const { store, actions, calls } = await runUntil('file chosen');
    void actions.startTranscribe();
    const { onProgress } = calls.initModel[0];
    calls.initModel[0].reject({ message: 'failed to download model' });
    await settle();
    onProgress(70);
    expect(store.get().transcribe.progress).toEqual({ type: 'text', text: '' });
  });

  it('lets the user choose another file after a failed transcription and clears the failure', async () => {
    const { store, actions, calls } = await runUntil('file chosen');
    void actions.startTranscribe();
    calls.initModel[0].resolve();
    await settle();
    calls.transcribe[0].reject({ message: 'failed to decode mp3' });
    await settle();
    expect(store.get().transcribe.error).toBe('The transcription failed: failed to decode mp3.');

    void actions.loadFile(click);
    calls.loadAudio[1].resolve('/home/ana/Podcasts/episode 13.m4a');
    await settle();
    expect(store.get().transcribe.error).toBe('');
    expect(row(store.get())).toMatchObject({ language: 'idle', file: 'idle, off', transcribe: 'idle' });

    void actions.startTranscribe();
    calls.initModel[1].resolve();
    await settle();
    expect(calls.transcribe[1]).toMatchObject({ audio: '/home/ana/Podcasts/episode 13.m4a', lang: 'de' });
    calls.transcribe[1].resolve(transcript);
    await settle();
    expect(row(store.get())).toMatchObject({ transcribe: 'idle, off', edit: 'idle', publish: 'idle' });
  });

  it('clears a failure when the action is tried again and succeeds', async () => {
    const { store, actions, calls } = await runUntil('transcript received');
    void actions.publishTranscription();
    calls.publishSrt[0].reject('url not allowed on the configured scope: http://example.org/api/transcriptions');
    await settle();
    expect(store.get().publish.error).toBe(
      'Publishing failed: url not allowed on the configured scope: http://example.org/api/transcriptions.',
    );
    void actions.publishTranscription();
    expect(store.get().publish.error).toBe('');
    calls.publishSrt[1].resolve(publishedUrl);
    await settle();
    expect(store.get()).toMatchObject({ transcription_url: publishedUrl, done: { status: 'idle' } });
  });
});
