// Work that a reload would lose. The reconnect overlay reloads the page by
// itself only when no registered predicate says there is some.

type Predicate = () => boolean;

const predicates = new Set<Predicate>();

export const unsavedWork = {
  // Returns the function that removes the predicate again.
  register(p: Predicate): () => void {
    predicates.add(p);
    return () => {
      predicates.delete(p);
    };
  },
  any(): boolean {
    for (const p of predicates) if (p()) return true;
    return false;
  },
};
