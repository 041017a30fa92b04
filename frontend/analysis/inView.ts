// Which of a list's elements the browser last reported in view, for the lists
// that act on it without asking where an element lies (asking lays out the page).

export interface InView<E extends Element> {
  /** The elements in view at the last report. */
  readonly elements: Set<E>;
  /** Watches an element; an attachment, whose cleanup stops watching it. */
  watch: (element: E) => () => void;
  /** Stops watching them all. */
  stop: () => void;
}

/**
 * `counts` tells from a report whether its element is in view; `reported`
 * runs after each report. Null where the browser has no IntersectionObserver.
 */
export function inView<E extends Element>(
  counts: (record: IntersectionObserverEntry) => boolean,
  options?: IntersectionObserverInit,
  reported?: () => void,
): InView<E> | null {
  if (typeof IntersectionObserver !== 'function') return null;
  const elements = new Set<E>();
  const observer = new IntersectionObserver((records) => {
    for (const r of records) {
      if (counts(r)) elements.add(r.target as E);
      else elements.delete(r.target as E);
    }
    reported?.();
  }, options);
  return {
    elements,
    watch: (element) => {
      observer.observe(element);
      return () => {
        observer.unobserve(element);
        elements.delete(element);
      };
    },
    stop: () => observer.disconnect(),
  };
}
