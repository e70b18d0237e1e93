// Injected into the app's page by the real-window test: calls commands through the page
// bridge and reports each answer to the test's standard output.
(() => {
  const report = (line) => window.webkit.messageHandlers.larkspanTestReport.postMessage(line);
  const bridge = window.__LARKSPAN_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== "function") {
    report("bridge-missing");
    return;
  }
  bridge.listen("deep-link://new-url", (payload) => report("deep-link " + payload));
  const call = (name, args) =>
    bridge.invoke(name, JSON.stringify(args)).then(
      (value) => "resolved " + name + " " + value,
      (error) => "rejected " + name + " " + String(error));
  (async () => {
    report("page " + document.title + " " + location.href);
    report(await call("suggest_desktop_workspace_root", {}));
    // The first workspace loaded gets the run's launch; the telemetry read follows that load.
    await bridge.invoke("get_desktop_overview", "{}").catch(() => undefined);
    report(await call("get_desktop_telemetry", {}));
    report(await call("Get_desktop_overview", {}));
    report(await call("get_desktop_overview", { root: 7 }));
    report(await call("plugin:notification|notify", {}));
    report(await call("plugin:deep-link|get_current", {}));
    // The page has painted once its root element holds the mounted UI.
    const root = document.getElementById("root");
    while (!root || root.childElementCount === 0) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    // Leaving the app's origin and opening new windows are refused.
    const opened = window.open("https://example.com/", "_blank");
    location.assign("data:text/html,away");
    await new Promise((r) => setTimeout(r, 500));
    report("stayed " + (opened === null) + " " + location.href);
    report("ready");
  })();
})();
