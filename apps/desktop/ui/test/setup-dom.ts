// jsdom leaves window.scrollTo unimplemented and reports each call; the shell scrolls on
// every section change. A file that runs in plain Node (no DOM) has no window.
if (typeof window !== 'undefined') window.scrollTo = () => {};
