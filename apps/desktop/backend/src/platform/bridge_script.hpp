// The page side of the bridge, injected at document start into the top frame of the
// app's own pages: `window.__LARKSPAN_BRIDGE__` with invoke and listen.
#pragma once

#include <string_view>

namespace larkspan::desktop::platform {

inline constexpr std::string_view k_bridge_handler = "larkspanBridge";

inline constexpr std::string_view k_bridge_script = R"js((() => {
  "use strict";
  if (window.__LARKSPAN_BRIDGE__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.larkspanBridge;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const bridge = {
    invoke(name, argsJson) {
      const args = typeof argsJson === "string" ? argsJson
        : JSON.stringify(argsJson === undefined ? {} : argsJson);
      return post(JSON.stringify({ name: String(name), args })).then((text) => {
        const envelope = JSON.parse(text);
        if (envelope.ok) return envelope.value;
        if (envelope.reason === undefined) throw envelope.value;
        // A typed failure: the text as the message, the backend's reason beside it.
        const failure = new Error(String(envelope.value));
        failure.reason = String(envelope.reason);
        throw failure;
      });
    },
    listen(eventName, callback) {
      const name = String(eventName);
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      const entry = (payload) => callback(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
  };
  Object.defineProperty(bridge, "__emit", {
    value(name, payloadJson) {
      const set = listeners.get(name);
      if (!set) return;
      for (const callback of Array.from(set)) {
        try { callback(payloadJson); } catch (error) { console.error(error); }
      }
    },
  });
  Object.freeze(bridge);
  Object.defineProperty(window, "__LARKSPAN_BRIDGE__", { value: bridge });
})();
)js";

} // namespace larkspan::desktop::platform
