// The wizard store's tree: one entry per step, the transcript and its URL.

// One timed transcript line as the `transcribe` command returns it. `start`
// and `end` are SRT time texts ("HH:MM:SS,mmm"), used as they are.
export interface Segment {
  start: string;
  end: string;
  text: string;
}

// "hidden": only the card's placeholder, if it has one; "idle": the card and
// its controls; "loading": the card pulses and takes no input.
export type StepStatus = 'hidden' | 'idle' | 'loading';

// "system" for the wizard's own messages (bold), "text" for a recognised line.
export interface ProgressEntry {
  type: 'system' | 'text';
  text: string;
}

export interface StepEntry {
  // The step's main control is drawn disabled and does nothing.
  disabled: boolean;
  status: StepStatus;
  // Why the step's last action failed; empty when it did not fail.
  error: string;
}

export interface WizardState {
  transcription_model: Segment[];
  transcription_url: string;
  language: StepEntry & { selected: string };
  file: StepEntry & { audio: string | null };
  transcribe: StepEntry & { progress: ProgressEntry };
  edit: StepEntry;
  publish: StepEntry;
  done: StepEntry & { copied: boolean; downloaded: boolean };
}

export type StepKey = 'language' | 'file' | 'transcribe' | 'edit' | 'publish' | 'done';

const step = (status: StepStatus): StepEntry => ({ disabled: false, status, error: '' });

export function initialWizardState(): WizardState {
  return {
    transcription_model: [],
    transcription_url: '',
    language: { ...step('idle'), selected: '' },
    file: { ...step('hidden'), audio: null },
    transcribe: { ...step('hidden'), progress: { type: 'text', text: '' } },
    edit: step('hidden'),
    publish: step('hidden'),
    done: { ...step('hidden'), copied: false, downloaded: false },
  };
}
