  var __velko_send_name__ = function (text) {
    var ipc = window.__TALLOW_IPC__;
    if (ipc && typeof ipc.invoke === 'function') {
      ipc.invoke('__velko_send_command__', { tabId: __velko_tab_id__, __velko_send_key__: text });
    }
  };
