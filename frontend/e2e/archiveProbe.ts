// Loaded into a page served by the real host: a stored match read through the
// archive's client and saved back through it, the road a review or a resumed
// match takes, so the suite can hold what the store kept before and after.
import { matchCommands, saveMatch } from '../archive/client';
import { fromMatchDocument } from '../archive/fromDocument';

const probe = {
  /** Loads the match and saves what was loaded under the same id. */
  async resave(id: string): Promise<void> {
    const doc = await matchCommands.load(id);
    const m = fromMatchDocument(doc);
    const ended = (doc.match as { ended_utc?: string | null } | undefined)?.ended_utc ?? null;
    await saveMatch({
      id: m.id,
      review: m.review,
      evals: m.evals,
      seats: m.seats,
      endedUtc: ended,
      source: m.source ?? 'played',
      diceTranscript: m.diceTranscript,
    });
  },
};

(window as unknown as { __archive: typeof probe }).__archive = probe;
