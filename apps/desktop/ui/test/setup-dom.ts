// jsdom leaves window.scrollTo unimplemented and reports each call; the shell scrolls on
// every section change.
window.scrollTo = () => {};
