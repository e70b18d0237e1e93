// On-demand chunks are fetched once the page has loaded: a module fetch started earlier holds
// the load event, and with it the first frame the window shows.
export function afterPageLoad<T>(load: () => Promise<T>): Promise<T> {
  if (typeof document === 'undefined' || document.readyState === 'complete') return load();
  return new Promise<void>((resolve) => window.addEventListener('load', () => resolve(), { once: true })).then(load);
}

// Runs `work` in the quiet after the first view is on screen: the page loaded, two frames
// drawn, then a short pause, so what it starts never competes with the first paint.
export function afterFirstPaint(work: () => void, pauseMs = 200): () => void {
  let cancelled = false;
  const frame = (next: () => void) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => next()) : setTimeout(next, 16);
  void afterPageLoad(async () => undefined).then(() =>
    frame(() =>
      frame(() =>
        setTimeout(() => {
          if (!cancelled) work();
        }, pauseMs),
      ),
    ),
  );
  return () => {
    cancelled = true;
  };
}
