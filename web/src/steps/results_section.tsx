import { ActionButton, Card, LabelButton, LinkButton } from './card';
import { siteLinks } from '../settings';
import type { StepProps } from './steps';
import { useStoreTree } from './use_store';

const editorId = 'modal-editor';

export function ReviewCard({ store, actions }: StepProps) {
  const { edit, transcription_model } = useStoreTree(store);
  return (
    <Card status={edit.status} icon="✨" title="Review your transcription" error={edit.error}>
      <p>Before publishing it, you may want to make minor adjustments to ensure complete accuracy.</p>
      <div>
        <LabelButton htmlFor={editorId} disabled={edit.disabled}>
          Edit
        </LabelButton>
      </div>
      {/* The editor is open exactly while this checkbox is checked. */}
      <input type="checkbox" class="modal__state" id={editorId} />
      <div class="modal">
        <div class="modal__inner" role="dialog" aria-labelledby="editor-title">
          <div class="editor__header">
            <h3 id="editor-title">Review your transcription</h3>
            <label class="modal__close" for={editorId}>
              Close ✕
            </label>
          </div>
          <div class="editor__content" id="editor">
            {transcription_model.map((segment, index) => (
              <div class="editor__row" key={index}>
                <textarea
                  aria-label={`Line ${index + 1}, ${segment.start} to ${segment.end}`}
                  value={segment.text}
                  onChange={(event) => actions.editTranscriptionLine(index, event.currentTarget.value)}
                />
              </div>
            ))}
          </div>
          <div class="editor__footer">
            <LabelButton htmlFor={editorId}>Done</LabelButton>
          </div>
        </div>
      </div>
    </Card>
  );
}

export function PublishCard({ store, actions }: StepProps) {
  const { publish } = useStoreTree(store);
  return (
    <Card status={publish.status} icon="📢" title="Make it public" error={publish.error}>
      <p>
        Your transcription is now complete and <strong>ready for publication</strong>. Once published you can obtain
        the URL and use it within the <code>{'<podcast:transcript />'}</code> tag in your podcast's RSS feed (
        <a href={siteLinks.transcriptTagSpec} target="_blank">
          RSS tag specification by PodcastIndex
        </a>
        ).
      </p>
      <div>
        <ActionButton disabled={publish.disabled} onClick={() => void actions.publishTranscription()}>
          Publish
        </ActionButton>
      </div>
    </Card>
  );
}

export function DoneCard({ store, actions }: StepProps) {
  const { done, transcription_url } = useStoreTree(store);
  const startOver = () => {
    window.scrollTo(0, 0);
    window.location.reload();
  };
  return (
    <Card status={done.status} icon="✅" title="We are done!" error={done.error}>
      <p>
        It took a bit but we are finally done. Here you have the <strong>url to the transcription</strong> ready to be
        used in your podcast RSS feed.
      </p>
      <div class="step-done-results">
        <input type="text" readOnly value={transcription_url} aria-label="Transcription URL" />
        <div>
          <ActionButton disabled={done.copied} onClick={() => void actions.copyTranscriptionUrlToClipboard()}>
            {done.copied ? 'Copied!' : 'Copy URL'}
          </ActionButton>{' '}
          <LinkButton
            type="secondary"
            href={transcription_url}
            target="_blank"
            disabled={done.downloaded}
            onClick={actions.downloadTranscription}
          >
            Download .srt
          </LinkButton>
        </div>
      </div>
      <p>And since it’s free, how about another ride?</p>
      <div>
        <ActionButton type="secondary" onClick={startOver}>
          Do it again!
        </ActionButton>
      </div>
    </Card>
  );
}
