import { ActionButton, Card } from './card';
import { languages } from './languages';
import type { StepProps } from './steps';
import { useStoreTree } from './use_store';

export function LanguageCard({ store, actions }: StepProps) {
  const { language } = useStoreTree(store);
  const choose = (event: Event) => {
    const select = event.currentTarget as HTMLSelectElement;
    const code = select.value;
    actions.setLanguage(code);
    // Of two options with one code (English) the first is shown.
    select.value = code;
  };
  return (
    <Card status={language.status} icon="🌎" title="Select your language" error={language.error}>
      <p>
        Please ensure that you choose the appropriate language for your episode. This will enhance the quality of the
        transcription.
      </p>
      <select name="language" disabled={language.disabled} value={language.selected} onChange={choose}>
        <option value="" disabled>
          Select Language ↓
        </option>
        {languages.map(([code, name], index) => (
          <option key={index} value={code}>
            {name}
          </option>
        ))}
      </select>
    </Card>
  );
}

export function FileCard({ store, actions }: StepProps) {
  const { file } = useStoreTree(store);
  return (
    <Card status={file.status} icon="🎵" title="Choose your audio file" placeholder error={file.error}>
      <p>
        Parlevo works with a wide range of audio files. If the file that you are trying to transcribe does not seem
        supported, please let us know.
      </p>
      <div>
        <ActionButton disabled={file.disabled} onClick={(event) => void actions.loadFile(event)}>
          Choose file
        </ActionButton>
      </div>
    </Card>
  );
}

export function TranscribeCard({ store, actions }: StepProps) {
  const { transcribe } = useStoreTree(store);
  const { progress } = transcribe;
  return (
    <Card status={transcribe.status} icon="🖋️" title="Transcribe!" placeholder error={transcribe.error}>
      <p>
        Depending on the capabilities of your device and the length of the episode, the transcription may take several
        minutes. Please <strong>keep the app open</strong> during the whole process.
      </p>
      <div>
        <ActionButton disabled={transcribe.disabled} onClick={() => void actions.startTranscribe()}>
          Transcribe
        </ActionButton>
      </div>
      <ul class="transcribe-progress">
        <li class={`transcribe-progress__entry transcribe-progress__entry--${progress.type}`} title={progress.text}>
          {progress.text}
        </li>
      </ul>
    </Card>
  );
}
