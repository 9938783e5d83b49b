import type { Wizard } from '../wizard/actions';
import { FileCard, LanguageCard, TranscribeCard } from './use_section';
import { DoneCard, PublishCard, ReviewCard } from './results_section';

// Every card takes the wizard's store and actions and nothing else.
export type StepProps = Wizard;

// The wizard: the three cards that make a transcript, then the three that
// review, publish and hand it out.
export function Steps(wizard: Wizard) {
  return (
    <>
      <div class="section--use">
        <LanguageCard {...wizard} />
        <FileCard {...wizard} />
        <TranscribeCard {...wizard} />
      </div>
      <div class="section--results">
        <ReviewCard {...wizard} />
        <PublishCard {...wizard} />
        <DoneCard {...wizard} />
      </div>
    </>
  );
}
