  var saved = window.__velko_dialog_saved__;
  if (!saved) {
    saved = { alert: window.alert, confirm: window.confirm, prompt: window.prompt };
    Object.defineProperty(window, '__velko_dialog_saved__', { value: saved });
  }

