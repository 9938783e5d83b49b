import type { Segment } from './state';

// SubRip text of a transcript: for each line its number from 1, its times
// line, its text and an empty line. Lines end with "\n" only; the times and
// texts are used exactly as given (a text with line breaks gives several
// lines, an empty text an empty one). An empty transcript gives "".
export function buildSrt(segments: readonly Segment[]): string {
  return segments
    .map((segment, index) => `${index + 1}\n${segment.start} --> ${segment.end}\n${segment.text}\n\n`)
    .join('');
}
