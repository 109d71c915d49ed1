/*
 * Assembles the JavaScript that runs inside a tab and the HTML of a small popup menu. A command's
 * script starts as a template whose placeholders fill() replaces, text such as a selector or a
 * cookie name entering as a quoted literal. Snapshot, screenshot and text scripts send text
 * through result commands of their own, while cookie, storage, count, focus and element scripts go
 * through action_script() and send JSON. Console and dialog scripts change the page's own
 * functions, so relayed() splits them into two parts that meet at an attribute of the document
 * element.
 */
#include "commands/browser/page_scripts.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "commands/browser/script_literal.h"

namespace tallow::commands::browser {
namespace {

using Fill = std::pair<std::string_view, std::string>;

// Replaces each placeholder of the template by its value in one pass, so a value can never be
// taken for a placeholder.
std::string fill(std::string_view tmpl, const std::vector<Fill>& fills) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    // All placeholders begin with these 8 characters, so the search needs to stop only where one
    // may start.
    const std::size_t at = tmpl.find("__velko_", pos);
    if (at == std::string_view::npos) break;
    const Fill* match = nullptr;
    for (const Fill& f : fills) {
      // The longest matching name wins, so a placeholder whose name begins with another's full
      // name is still replaced as a whole, whatever the order of the fills.
      if (tmpl.substr(at, f.first.size()) == f.first &&
          (match == nullptr || f.first.size() > match->first.size()))
        match = &f;
    }
    // A name without a fill is ordinary script text. Only its 8-character start is copied and the
    // search goes on behind it, which lets names such as __velko_dialog_saved__ in the dialog
    // script come through unchanged.
    if (match == nullptr) {
      out.append(tmpl.substr(pos, at + 8 - pos));
      pos = at + 8;
      continue;
    }
    out.append(tmpl.substr(pos, at - pos));
    out += match->second;
    // Moves on in the template, not in the output, so the value just written is never searched.
    pos = at + match->first.size();
  }
  out.append(tmpl.substr(pos));
  return out;
}

// An absent text becomes the bare word null, which the scripts test with !== null. An empty text
// becomes '' and so still counts as given: an empty reference wins over a selector.
std::string optional_literal(const std::optional<std::string>& text) {
  return text ? single_quoted(*text) : std::string("null");
}

// Every answering script begins with `send`, which calls the result command through the bridge's
// IPC object when there is one.
// Defines the function `name`(text), which hands the text to the result command `command` under
// `key`, with the tab id, through the bridge's IPC object when there is one. The tab id stays a
// placeholder for fill().
std::string send_function(std::string_view name, std::string_view command, std::string_view key) {
  // Doubled braces are fmt's escape for single ones in the script. The three arguments are
  // inserted without quoting or escaping, so they must be fixed identifiers and never outside
  // text. Without an IPC object the function does nothing and the text is dropped.
  return fmt::format(R"JS(  var {} = function (text) {{
    var ipc = window.__TALLOW_IPC__;
    if (ipc && typeof ipc.invoke === 'function') {{
      ipc.invoke('{}', {{ tabId: __velko_tab_id__, {}: text }});
    }}
  }};)JS",
                     name, command, key);
}

// The template with its "__velko_send__" line made the function `send` of that result command.
std::string with_send(std::string_view tmpl, std::string_view command, std::string_view key) {
  std::string out(tmpl);
  // The template must contain the marker: without it find() gives npos and replace() throws
  // std::out_of_range. The inserted function still holds the tab id placeholder, so this step has
  // to come before fill(), which knows no send marker and would leave it standing in the script.
  const std::size_t at = out.find("__velko_send__");
  out.replace(at, std::string_view("__velko_send__").size(), send_function("send", command, key));
  return out;
}

// Wraps a body in a function of its own, so its variables stay out of the global scope and a plain
// return in the body ends the script. The body answers by calling send(value), which turns the
// value into JSON and passes it to browser_action_result. The body's placeholders are replaced
// together with the tab id, so the caller lists only its own fills.
std::string action_script(std::string_view tab_id, std::string_view body, std::vector<Fill> fills) {
  std::string tmpl = "(function () {\n";
  tmpl += send_function("sendText", "browser_action_result", "json");
  tmpl += "\n  var send = function (value) { sendText(JSON.stringify(value)); };";
  tmpl += body;
  tmpl += "\n})();\n";
  fills.emplace_back("__velko_tab_id__", single_quoted(tab_id));
  return fill(tmpl, fills);
}

// The page part's answer goes into an attribute of the document element; the bridge part sends
// it on.
constexpr std::string_view kPageAnswer = R"JS((function () {
  var answer = function (value) {
    document.documentElement.setAttribute(__velko_attr__, JSON.stringify(value));
  };
__velko_body__
})();
)JS";

// Picks up what the page part left. A missing attribute means there is no answer yet, and the
// script ends without sending. The attribute is removed before the text is sent, so running this
// part again cannot send the same answer twice and the page's markup is left without it.
constexpr std::string_view kBridgeRelay = R"JS((function () {
__velko_send__
  var root = document.documentElement;
  if (!root) return;
  var text = root.getAttribute(__velko_attr__);
  if (text === null) return;
  root.removeAttribute(__velko_attr__);
  send(text);
})();
)JS";

// Builds the two halves of one exchange. The page part must run first, since it writes the
// attribute that the bridge part reads. Both get the same nonce in the attribute name, so answers
// of calls with different nonces do not overwrite each other: nonce 7 gives
// data-velko-page-answer-7.
PageScript relayed(std::string_view tab_id, std::string_view nonce, std::string body) {
  const std::string attr = single_quoted("data-velko-page-answer-" + std::string(nonce));
  PageScript s;
  // The body goes in as a value and is not searched, so any placeholder of its own must be filled
  // before it gets here, as dialog_script() does. Names such as __velko_console_logs__ stay as
  // written.
  s.page_part = fill(kPageAnswer, {{"__velko_attr__", attr}, {"__velko_body__", std::move(body)}});
  s.bridge_part = fill(with_send(kBridgeRelay, "browser_action_result", "json"),
                       {{"__velko_tab_id__", single_quoted(tab_id)}, {"__velko_attr__", attr}});
  return s;
}

// The element rule of focus and element info: a reference wins (leading "@" dropped), then the
// selector, then the focused element.
constexpr std::string_view kFindElement = R"JS(
  var REF = __velko_ref__;
  var SELECTOR = __velko_selector__;
  var el;
  if (REF !== null) {
    el = document.querySelector('[data-velko-ref="@' + REF.replace(/^@+/, '') + '"]');
  } else if (SELECTOR !== null) {
    el = document.querySelector(SELECTOR);
  } else {
    el = document.activeElement;
  })JS";

}  // namespace

// Keeps a page that opens windows inside its own tab. window.open() with a real address navigates
// the current page instead, an empty one or about:blank does nothing, and both return the current
// window, so callers that use the result still get a window object. The property stays writable
// and configurable, so the page can still replace it. If defining it throws, plain assignment is
// tried.
const std::string& tab_init_page_script() {
  static const std::string script = R"JS((function () {
  var page = window;
  var open = function (url, target, features) {
    if (url && url !== '' && url !== 'about:blank') page.location.href = url;
    return page;
  };
  try {
    Object.defineProperty(window, 'open', { value: open, writable: true, configurable: true });
  } catch (e) {
    window.open = open;
  }
})();
)JS";
  return script;
}

// Keeps links and forms aimed at _blank or _new in the same view. A click climbs to the nearest
// link or form; for such a link the default is cancelled and the view navigates itself, except for
// javascript: addresses, which go nowhere. A form loses its target attribute during the capture
// phase of submit, before the browser acts on it, and the first base element with such a target
// loses it too.
const std::string& tab_init_bridge_script() {
  // The key half is guarded by a flag on the window, so a second run adds no second key listener.
  // Both window and document listen in the capture phase; the window comes first and stops a
  // forwarded event there, so it is sent once. Keys typed in an editable element stay with the
  // page, except F11 and Escape, and so do copy and cut while text is selected, which leaves the
  // browser's own copy working.
  static const std::string script = R"JS((function () {
  window.__vk_safe_invoke = function (command, args) {
    try {
      var ipc = window.__TALLOW_IPC__;
      if (ipc && typeof ipc.invoke === 'function') ipc.invoke(command, args);
    } catch (e) {}
  };
  var newWindowTarget = function (value) { return value === '_blank' || value === '_new'; };
  document.addEventListener('click', function (e) {
    var el = e.target;
    while (el && el.tagName !== 'A' && el.tagName !== 'FORM') el = el.parentElement;
    if (!el || el.tagName !== 'A' || !newWindowTarget(el.getAttribute('target'))) return;
    e.preventDefault();
    e.stopPropagation();
    var href = el.href;
    if (typeof href === 'string' && href !== '' && href.indexOf('javascript:') !== 0) {
      window.location.href = href;
    }
  }, true);
  var base = Array.prototype.find.call(document.getElementsByTagName('base'), function (b) {
    return newWindowTarget(b.getAttribute('target'));
  });
  if (base) base.removeAttribute('target');
  document.addEventListener('submit', function (e) {
    var form = e.target;
    if (form && form.tagName === 'FORM' && newWindowTarget(form.getAttribute('target'))) {
      form.removeAttribute('target');
    }
  }, true);
  if (window.__tallowmere_child_key_bridge__) return;
  window.__tallowmere_child_key_bridge__ = true;
  var isEditableTarget = function (target) {
    if (!target) return false;
    var tag = target.tagName ? String(target.tagName).toUpperCase() : '';
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!target.isContentEditable;
  };
  var lowerKey = function (e) { return String(e.key || '').toLowerCase(); };
  var isBridgedKey = function (e) {
    if (e.key === 'F11' || e.key === 'Escape' || e.key === 'F2' || e.key === 'Delete') return true;
    if (e.ctrlKey || e.metaKey) {
      var k = lowerKey(e);
      return k === 'c' || k === 'x' || k === 'v';
    }
    return false;
  };
  var forwardKey = function (e) {
    // Only the user's own key presses: a page cannot make the interface hear keys.
    if (!e.isTrusted || !isBridgedKey(e)) return;
    if (isEditableTarget(e.target) && e.key !== 'F11' && e.key !== 'Escape') return;
    var k = lowerKey(e);
    if ((e.ctrlKey || e.metaKey) && (k === 'c' || k === 'x')) {
      var selection = window.getSelection ? window.getSelection() : null;
      if (selection && String(selection).length > 0) return;
    }
    e.preventDefault();
    e.stopPropagation();
    window.__vk_safe_invoke('browser_key_event', {
      key: String(e.key), ctrlKey: !!e.ctrlKey, metaKey: !!e.metaKey,
      shiftKey: !!e.shiftKey, altKey: !!e.altKey
    });
  };
  window.addEventListener('keydown', forwardKey, true);
  document.addEventListener('keydown', forwardKey, true);
})();
)JS";
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  return script;
}

// Lists the visible elements of the page in document order, starting at the body. Each listed
// element gets the next reference, @e1, @e2 and so on, also written to its data-velko-ref
// attribute, which is how focus_script() and element_info_script() find it again later. A
// zero-sized or hidden element is left out, but its children are still visited, since they can be
// visible themselves.
std::string snapshot_script(std::string_view tab_id, std::uint64_t max_elements) {
  // The walk stops at max listed elements and does not go deeper than 25 levels below the body; a
  // max of 0 gives an empty list. An element's text is taken only when a single text node is its
  // sole child, so a container does not repeat its children's text; inputs fall back to
  // placeholder, then value, and images to alt, then src. The interactive field is 1 for a known
  // tag or role and otherwise true or false, so readers should test it for truth.
  static constexpr std::string_view kTemplate = R"JS((function () {
__velko_send__
  try {
    var max = __velko_max_elements__;
    var maxDepth = 25;
    var list = [];
    var counter = 0;
    var interactiveTags = ['button', 'input', 'select', 'textarea', 'a', 'option', 'details',
      'summary', 'video', 'audio'];
    var interactiveRoles = ['button', 'link', 'checkbox', 'radio', 'combobox', 'listbox',
      'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option', 'slider', 'spinbutton',
      'switch', 'tab', 'textbox', 'searchbox'];
    var cut = function (s, n) { return s.length > n ? s.slice(0, n) : s; };
    var attr = function (node, name) {
      var v = node.getAttribute(name);
      return v ? v : null;
    };
    var visit = function (node, depth) {
      if (list.length >= max || node.nodeType !== 1 || depth > maxDepth) return;
      var tag = node.tagName.toLowerCase();
      var role = node.getAttribute('role');
      var interactive = interactiveTags.indexOf(tag) >= 0 ||
        (role !== null && interactiveRoles.indexOf(role) >= 0) ? 1 :
        (node.hasAttribute('onclick') || node.hasAttribute('tabindex'));
      var rect = node.getBoundingClientRect();
      var style = window.getComputedStyle(node);
      if (rect.width > 0 && rect.height > 0 && style.display !== 'none' &&
          style.visibility !== 'hidden') {
        counter += 1;
        var ref = '@e' + counter;
        node.setAttribute('data-velko-ref', ref);
        var text = '';
        if (node.childNodes.length === 1 && node.childNodes[0].nodeType === 3) {
          text = cut(String(node.childNodes[0].textContent).trim(), 200);
        } else if (tag === 'input' || tag === 'textarea') {
          var placeholder = node.getAttribute('placeholder');
          text = cut(String(placeholder ? placeholder : (node.value ? node.value : '')).trim(), 200);
        } else if (tag === 'img') {
          text = cut(String(node.getAttribute('alt') || node.getAttribute('src') || ''), 200);
        }
        var el = { ref: ref, tag: tag };
        if (role) el.role = role;
        el.text = text;
        var keys = [['ariaLabel', 'aria-label'], ['placeholder', 'placeholder'],
          ['type', 'type'], ['name', 'name']];
        for (var i = 0; i < keys.length; i++) {
          var v = attr(node, keys[i][1]);
          if (v !== null) el[keys[i][0]] = v;
        }
        if (node.id) el.id = node.id;
        var className = cut(String(node.className === undefined ? '' : node.className), 80);
        if (className) el.className = className;
        var href = attr(node, 'href');
        if (href !== null) el.href = href;
        if ('value' in node) el.value = cut(String(node.value), 100);
        if ('checked' in node) el.checked = !!node.checked;
        el.disabled = node.disabled === true || node.getAttribute('aria-disabled') === 'true';
        if (tag === 'select') {
          el.options = Array.prototype.map.call(node.options, function (o) { return o.text; });
        }
        el.rect = { x: Math.round(rect.x), y: Math.round(rect.y), w: Math.round(rect.width),
          h: Math.round(rect.height) };
        el.interactive = interactive;
        list.push(el);
      }
      for (var child = node.firstElementChild; child; child = child.nextElementSibling) {
        visit(child, depth + 1);
      }
    };
    visit(document.body, 0);
    send(JSON.stringify({ url: location.href, title: document.title || '',
      elementCount: list.length, elements: list }));
  } catch (e) {
    send('ERROR:' + ((e && e.message) || 'unknown'));
  }
})();
)JS";
  // The element limit is inserted as a bare number, so the script compares it with the list length
  // without converting.
  return fill(with_send(kTemplate, "browser_snapshot_result", "json"),
              {{"__velko_tab_id__", single_quoted(tab_id)},
               {"__velko_max_elements__", std::to_string(max_elements)}});
}

// Draws a schematic picture from boxes and styles rather than copying pixels, so images and other
// media appear only as their element's box. Width is the window's. A full page takes the greatest
// of body, root and window height, capped at 10000: a page 25000 high yields a canvas 10000 high,
// a page 300 high in an 800 high window yields 800.
std::string screenshot_script(std::string_view tab_id, bool full_page) {
  // Elements are painted by z-index, then document order, so later ones cover earlier ones at the
  // same level. The border is at least 1 wide, so an element without one still shows as an
  // outline. Rounded boxes are drawn under a clip, which is restored before the text so that it
  // does not cut letters. Font sizes are held between 10 and 24, and text wider than the box less
  // 6 loses characters until it fits with "..." behind it.
  static constexpr std::string_view kTemplate = R"JS((async function () {
__velko_send__
  try {
    var W = window.innerWidth;
    var H = window.innerHeight;
    if (__velko_full_page__) {
      var body = document.body ? document.body.scrollHeight : 0;
      var root = document.documentElement ? document.documentElement.scrollHeight : 0;
      H = Math.min(Math.max(body, root, window.innerHeight), 10000);
    }
    var canvas = document.createElement('canvas');
    canvas.width = W;
    canvas.height = H;
    var ctx = canvas.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, W, H);
    var number = function (text, fallback) {
      var n = parseFloat(text);
      return isNaN(n) ? fallback : n;
    };
    var records = [];
    var all = document.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      var r = el.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) continue;
      if (r.bottom < 0 || r.top > H || r.right < 0 || r.left > W) continue;
      var s = window.getComputedStyle(el);
      if (s.display === 'none' || s.visibility === 'hidden' || s.opacity === '0') continue;
      var bg = s.backgroundColor;
      var borderWidth = number(s.borderWidth, 0);
      var fontSize = number(s.fontSize, 0);
      var family = String(s.fontFamily || '').split(',')[0].replace(/['"]/g, '').trim();
      var text = '';
      if (el.childNodes.length === 1 && el.childNodes[0].nodeType === 3) {
        text = String(el.childNodes[0].textContent).trim().slice(0, 80);
      }
      var tag = el.tagName.toLowerCase();
      var z = parseInt(s.zIndex, 10);
      records.push({
        x: r.left, y: r.top, w: r.width, h: r.height, bg: bg,
        hasBg: !!bg && bg !== 'rgba(0, 0, 0, 0)' && bg !== 'transparent',
        borderColor: s.borderColor || '#d1d5db',
        borderWidth: borderWidth > 0 ? borderWidth : 1,
        borderRadius: number(s.borderRadius, 0),
        text: text, color: s.color || '#000000', fontSize: fontSize > 0 ? fontSize : 14,
        fontFamily: family || 'sans-serif',
        isInteractive: ['button', 'input', 'select', 'textarea', 'a'].indexOf(tag) >= 0 ||
          el.getAttribute('role') === 'button' || el.hasAttribute('onclick'),
        zIndex: isNaN(z) ? 0 : z, order: records.length
      });
    }
    records.sort(function (a, b) { return a.zIndex - b.zIndex || a.order - b.order; });
    records.forEach(function (d) {
      var clipped = false;
      if (d.borderRadius > 0) {
        var rad = Math.min(d.borderRadius, d.w / 2, d.h / 2);
        ctx.save();
        ctx.beginPath();
        ctx.moveTo(d.x + rad, d.y);
        ctx.lineTo(d.x + d.w - rad, d.y);
        ctx.quadraticCurveTo(d.x + d.w, d.y, d.x + d.w, d.y + rad);
        ctx.lineTo(d.x + d.w, d.y + d.h - rad);
        ctx.quadraticCurveTo(d.x + d.w, d.y + d.h, d.x + d.w - rad, d.y + d.h);
        ctx.lineTo(d.x + rad, d.y + d.h);
        ctx.quadraticCurveTo(d.x, d.y + d.h, d.x, d.y + d.h - rad);
        ctx.lineTo(d.x, d.y + rad);
        ctx.quadraticCurveTo(d.x, d.y, d.x + rad, d.y);
        ctx.closePath();
        ctx.clip();
        clipped = true;
      }
      if (d.hasBg) {
        ctx.fillStyle = d.bg;
        ctx.fillRect(d.x, d.y, d.w, d.h);
      }
      ctx.strokeStyle = d.borderColor;
      ctx.lineWidth = d.borderWidth;
      ctx.strokeRect(d.x, d.y, d.w, d.h);
      if (d.isInteractive && d.hasBg) {
        ctx.strokeStyle = 'rgba(59, 130, 246, 0.5)';
        ctx.lineWidth = 2;
        ctx.setLineDash([4, 4]);
        ctx.strokeRect(d.x + 1, d.y + 1, d.w - 2, d.h - 2);
        ctx.setLineDash([]);
      }
      if (clipped) ctx.restore();
      if (d.text) {
        var fs = Math.min(Math.max(d.fontSize, 10), 24);
        ctx.font = fs + 'px ' + d.fontFamily;
        ctx.fillStyle = d.color;
        var t = d.text;
        if (ctx.measureText(t).width > d.w - 6) {
          while (t.length > 0 && ctx.measureText(t + '...').width > d.w - 6) t = t.slice(0, -1);
          t += '...';
        }
        ctx.fillText(t, d.x + 3, d.y + fs + 2);
      }
    });
    var mark = 'URL: ' + location.href + ' | ' + new Date().toLocaleString();
    ctx.font = '11px sans-serif';
    var width = ctx.measureText(mark).width;
    ctx.fillStyle = 'rgba(0,0,0,0.5)';
    ctx.fillRect(0, H - 22, width + 10, 22);
    ctx.fillStyle = '#ffffff';
    ctx.fillText(mark, 5, H - 7);
    send(canvas.toDataURL('image/png', 0.75));
  } catch (e) {
    send('ERROR:' + ((e && e.message) || 'unknown'));
  }
})();
)JS";
  // The answer travels under the key base64 but is the whole data URL, its "data:" head included,
  // or the "ERROR:" text when drawing failed. The flag is written as a bare true or false, so the
  // script's if tests a real boolean.
  return fill(with_send(kTemplate, "browser_screenshot_result", "base64"),
              {{"__velko_tab_id__", single_quoted(tab_id)},
               {"__velko_full_page__", full_page ? "true" : "false"}});
}

// Takes innerText, so the answer follows what is rendered, not the raw markup. A document without
// a body answers an empty text. The cut counts UTF-16 units: 6000 pass whole, 6001 lose the last
// one.
std::string text_script(std::string_view tab_id) {
  static constexpr std::string_view kTemplate = R"JS((function () {
__velko_send__
  try {
    var text = document.body ? (document.body.innerText || '') : '';
    send(text.length > 6000 ? text.slice(0, 6000) : text);
  } catch (e) {
    send('ERROR:' + ((e && e.message) || 'unknown'));
  }
})();
)JS";
  return fill(with_send(kTemplate, "browser_text_result", "text"),
              {{"__velko_tab_id__", single_quoted(tab_id)}});
}

namespace {
// Leaves the cookie pairs in pieces for the two reading scripts. Without cookies the split still
// gives one empty piece, which their eq > 0 test skips.
constexpr std::string_view kSplitCookies = R"JS(
  var pieces = String(document.cookie || '').split('; ');)JS";
}

// Splits each pair at its first equals sign, so a=b=c gives the name a and the value b=c. Pairs
// without a sign or with nothing before it are left out. Only values are percent-decoded; names
// are returned as stored.
std::string cookies_get_all_script(std::string_view tab_id) {
  std::string body(kSplitCookies);
  body += R"JS(
  var cookies = [];
  for (var i = 0; i < pieces.length; i++) {
    var eq = pieces[i].indexOf('=');
    if (eq > 0) {
      cookies.push({ name: pieces[i].slice(0, eq),
        value: decodeURIComponent(pieces[i].slice(eq + 1)) });
    }
  }
  send({ ok: true, cookies: cookies });)JS";
  return action_script(tab_id, body, {});
}

// The name is compared as stored, without decoding, and the first match ends the search. A cookie
// that is not there answers ok with the value null, so callers must look at the value and not at
// ok to learn whether it exists.
std::string cookies_get_script(std::string_view tab_id, std::string_view name) {
  std::string body(kSplitCookies);
  body += R"JS(
  var NAME = __velko_name__;
  var value = null;
  for (var i = 0; i < pieces.length; i++) {
    var eq = pieces[i].indexOf('=');
    if (eq > 0 && pieces[i].slice(0, eq) === NAME) {
      value = decodeURIComponent(pieces[i].slice(eq + 1));
      break;
    }
  }
  send({ ok: true, name: NAME, value: value });)JS";
  return action_script(tab_id, body, {{"__velko_name__", single_quoted(name)}});
}

// The cookie text is assigned as a whole, so it must already hold name, value and attributes in
// cookie syntax; the separate name serves only the message. An ok answer means that the assignment
// did not throw, not that the browser kept the cookie.
std::string cookies_set_script(std::string_view tab_id, std::string_view name,
                               std::string_view cookie_text) {
  return action_script(
      tab_id, R"JS(
  try {
    document.cookie = __velko_cookie__;
    send({ ok: true, message: '已设置 cookie: ' + __velko_name__ });
  } catch (e) {
    send({ ok: false, error: String(e && e.message !== undefined ? e.message : e) });
  })JS",
      {{"__velko_cookie__", single_quoted(cookie_text)}, {"__velko_name__", single_quoted(name)}});
}

// Deletes by setting an empty value with an expiry date in the past. Browsers match cookies by
// name, path and domain, so path and domain must be those the cookie was set with. The domain part
// is joined directly behind the path and must therefore be empty or bring its own "; domain="
// text.
std::string cookies_delete_script(std::string_view tab_id, std::string_view name,
                                  std::string_view path, std::string_view domain_part) {
  return action_script(tab_id, R"JS(
  document.cookie = __velko_name__ + '=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=' +
    __velko_path__ + __velko_domain__;
  send({ ok: true, message: '已删除 cookie: ' + __velko_name__ });)JS",
                       {{"__velko_name__", single_quoted(name)},
                        {"__velko_path__", single_quoted(path)},
                        {"__velko_domain__", single_quoted(domain_part)}});
}

// The store name is used twice: quoted for messages, and bare as a property of window, so it must
// be a plain identifier such as localStorage. Its caller has to settle that beforehand, as nothing
// here checks it.
std::string storage_script(std::string_view tab_id, std::string_view store, std::string_view action,
                           std::optional<std::string_view> key, std::string_view value) {
  // A view is enough, since each branch points it at a string literal, which lives as long as the
  // program.
  std::string_view body;
  if (action == "get_all") {
    body = R"JS(
  var items = {};
  for (var i = 0; i < store.length; i++) {
    var k = store.key(i);
    items[k] = store.getItem(k);
  }
  send({ ok: true, items: items });)JS";
  } else if (action == "get") {
    // getItem() answers null for a key that is not stored, so a missing key still gives ok, with a
    // null value.
    body = R"JS(
  send({ ok: true, key: KEY, value: store.getItem(KEY) });)JS";
  } else if (action == "set") {
    // Storing can throw, for example when the quota is used up, so this branch catches the
    // exception and answers ok: false with its message.
    body = R"JS(
  try {
    store.setItem(KEY, __velko_value__);
    send({ ok: true, message: '已设置 ' + NAME + ': ' + KEY });
  } catch (e) {
    send({ ok: false, error: String(e && e.message !== undefined ? e.message : e) });
  })JS";
  } else if (action == "delete") {
    body = R"JS(
  store.removeItem(KEY);
  send({ ok: true, message: '已删除 ' + NAME + ': ' + KEY });)JS";
  } else {
    // Reached by any action that is not get_all, get, set or delete, and it empties the whole
    // store. The action must therefore be checked before this function is called.
    body = R"JS(
  store.clear();
  send({ ok: true, message: '已清空 ' + NAME });)JS";
  }
  // Comes before the body because the branches above use NAME, KEY and store. An absent key makes
  // KEY null instead of an empty text.
  std::string full = R"JS(
  var NAME = __velko_store_name__;
  var KEY = __velko_key__;
  var store = window.__velko_store__ || {};)JS";
  full += body;
  return action_script(tab_id, full,
                       {{"__velko_store_name__", single_quoted(store)},
                        {"__velko_store__", std::string(store)},
                        {"__velko_key__", key ? single_quoted(*key) : std::string("null")},
                        {"__velko_value__", single_quoted(value)}});
}

// One fill serves both places the selector appears in, the query and the echo in the answer. No
// match is a normal answer with count 0.
std::string count_script(std::string_view tab_id, std::string_view selector) {
  return action_script(tab_id, R"JS(
  var count = document.querySelectorAll(__velko_selector__).length;
  send({ ok: true, selector: __velko_selector__, count: count });)JS",
                       {{"__velko_selector__", single_quoted(selector)}});
}

// A reference is looked up by the attribute a snapshot left on the element, so it works only while
// that element is still in the page. Leading @ signs are dropped and one is put back: e3, @e3 and
// @@e3 all find @e3. With neither reference nor selector the element that already has the focus is
// used.
std::string focus_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                         const std::optional<std::string>& selector) {
  std::string body(kFindElement);
  // The return leaves the function that action_script() wraps around the body, so an element that
  // is not found gives exactly one answer.
  body += R"JS(
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  el.focus();
  send({ ok: true, message: '已聚焦 ' + (el.tagName ? el.tagName.toLowerCase() : 'element') });)JS";
  return action_script(tab_id, body,
                       {{"__velko_ref__", optional_literal(ref_id)},
                        {"__velko_selector__", optional_literal(selector)}});
}

// Describes one element, found by the same rule as in focus_script(). Text is cut at 2000 and
// inner HTML at 5000 UTF-16 units to bound the answer. The data-velko-ref attribute is left out,
// since a snapshot put it there and it is not the page's own.
std::string element_info_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                                const std::optional<std::string>& selector) {
  std::string body(kFindElement);
  // value and checked are null for elements that have no such property, which keeps "unchecked"
  // apart from "cannot be checked". Visibility also looks at the client rectangles, because
  // offsetParent is null for a fixed element even while it is shown.
  body += R"JS(
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  var text = String(el.innerText || el.textContent || '').slice(0, 2000);
  var html = String(el.innerHTML || '').slice(0, 5000);
  var attributes = {};
  for (var i = 0; i < el.attributes.length; i++) {
    var a = el.attributes[i];
    if (a.name !== 'data-velko-ref') attributes[a.name] = a.value;
  }
  var r = el.getBoundingClientRect();
  var s = window.getComputedStyle(el);
  send({
    ok: true,
    tag: el.tagName ? el.tagName.toLowerCase() : 'unknown',
    text: text,
    innerHTML: html,
    value: 'value' in el ? el.value : null,
    attributes: attributes,
    box: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width),
      height: Math.round(r.height) },
    styles: { display: s.display, visibility: s.visibility, color: s.color,
      fontSize: s.fontSize, fontWeight: s.fontWeight, position: s.position,
      opacity: s.opacity, cursor: s.cursor },
    visible: !!(el.offsetParent || el.getClientRects().length > 0),
    enabled: !el.disabled,
    checked: 'checked' in el ? el.checked : null,
    hasFocus: document.activeElement === el
  });)JS";
  return action_script(tab_id, body,
                       {{"__velko_ref__", optional_literal(ref_id)},
                        {"__velko_selector__", optional_literal(selector)}});
}

// Runs as a page part, because it has to replace the console functions the page itself calls. The
// record lives on the page's window between calls, so a capture must come before a get can return
// anything, and loading a new document loses both hook and record.
PageScript console_script(std::string_view tab_id, std::string_view action,
                          std::string_view nonce) {
  std::string body;
  if (action == "capture") {
    // The hook flag is defined read-only, and a second capture only answers that it is active;
    // wrapping again would record each message twice. Arguments become text at the time of the
    // call, by JSON where possible and String() where that throws. Beyond 200 records the oldest
    // is dropped, and the original function is still called, so the page's console output goes on.
    body = R"JS(  if (window.__velko_console_hooked__) {
    answer({ ok: true, message: '已在捕获中' });
    return;
  }
  Object.defineProperty(window, '__velko_console_hooked__', { value: true });
  window.__velko_console_logs__ = [];
  ['log', 'warn', 'error', 'info', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var args = Array.prototype.map.call(arguments, function (a) {
        if (typeof a === 'string') return a;
        try {
          return JSON.stringify(a);
        } catch (e) {
          return String(a);
        }
      });
      var record = window.__velko_console_logs__;
      if (Array.isArray(record)) {
        record.push({ level: level, time: new Date().toISOString(), args: args });
        if (record.length > 200) record.shift();
      }
      return original.apply(console, arguments);
    };
  });
  answer({ ok: true, message: '开始捕获控制台日志' });)JS";
  } else if (action == "get") {
    // Returns at most the newest 50 records, while total counts all that are kept: after 120
    // messages the answer holds 50 logs and total 120, after 500 it holds 50 and total 200.
    body =
        R"JS(  var record = Array.isArray(window.__velko_console_logs__) ? window.__velko_console_logs__ : [];
  answer({ ok: true, logs: record.slice(-50), total: record.length });)JS";
  } else {
    // Reached by any action but capture and get. A new array replaces the record while the hook
    // stays in place; the hook looks the array up on each call, so capturing goes on into the new
    // one.
    body = R"JS(  window.__velko_console_logs__ = [];
  answer({ ok: true, message: '已清除控制台日志' });)JS";
  }
  return relayed(tab_id, nonce, std::move(body));
}

PageScript dialog_script(std::string_view tab_id, std::string_view action, std::string_view text,
                         std::string_view nonce) {
  // The page's own functions are kept the first time, so restore always puts them back.
  std::string body = R"JS(  var saved = window.__velko_dialog_saved__;
  if (!saved) {
    saved = { alert: window.alert, confirm: window.confirm, prompt: window.prompt };
    Object.defineProperty(window, '__velko_dialog_saved__', { value: saved });
  }
)JS";
  // Gives the page the answers of a user who cancels: confirm() returns false and prompt() returns
  // null. Calls return at once, so a dialog cannot hold up the page's scripts.
  if (action == "dismiss") {
    body += R"JS(  window.alert = function () {};
  window.confirm = function () { return false; };
  window.prompt = function () { return null; };
  answer({ ok: true, message: '弹窗已屏蔽' });)JS";
  } else if (action == "accept") {
    // Gives the answers of a user who agrees, with the given text as the result of each prompt()
    // whatever its default. The text stays in the function's closure and applies until another
    // action replaces these functions.
    body += R"JS(  var TEXT = __velko_text__;
  window.alert = function () {};
  window.confirm = function () { return true; };
  window.prompt = function () { return TEXT; };
  answer({ ok: true, message: '弹窗将自动接受' });)JS";
  } else {
    // Reached by any action but dismiss and accept. The saved functions are put back, which also
    // works when nothing was replaced before, as they were saved just above.
    body += R"JS(  window.alert = saved.alert;
  window.confirm = saved.confirm;
  window.prompt = saved.prompt;
  answer({ ok: true, message: '弹窗已恢复' });)JS";
  }
  // The text has to be filled in here, because relayed() inserts the body without searching it.
  // Only the accept branch holds the placeholder; for the others the fill finds nothing to
  // replace.
  return relayed(tab_id, nonce, fill(body, {{"__velko_text__", single_quoted(text)}}));
}

// The menu reports a choice by navigating to the prefix followed by the action name, newBrowser,
// closeAll or dismiss, so it needs no IPC object. Losing focus, Escape and a click outside the
// menu box all dismiss it. The prefix lands unescaped in a single-quoted script string, so it must
// hold no quote or backslash. The page is built once and then reused.
const std::string& menu_overlay_html() {
  static const std::string html = fill(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
*{margin:0;padding:0;box-sizing:border-box}
body{overflow:hidden;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif}
.menu{background:#fff;border-radius:8px;box-shadow:0 4px 16px rgba(0,0,0,.15);border:1px solid #d1d5db;width:170px;font-size:13px}
.item{padding:8px 14px;cursor:pointer;display:flex;align-items:center;gap:8px;color:#374151;transition:background .1s;user-select:none}
.item:hover{background:#f3f4f6}
.item:first-child{border-top-left-radius:8px;border-top-right-radius:8px}
.item:last-child{border-bottom-left-radius:8px;border-bottom-right-radius:8px}
.sep{border-top:1px solid #f3f4f6;margin:2px 0}
.danger{color:#ef4444}
.danger:hover{background:#fef2f2}
</style></head><body>
<div class="menu">
<div class="item" onclick="act('newBrowser')"><span>&#x1F310;</span>&#x65B0;&#x5EFA;&#x6D4F;&#x89C8;&#x5668;&#x9875;&#x7B7E;</div>
<div class="sep"></div>
<div class="item danger" onclick="act('closeAll')"><svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.5 6.5v4.5M9.5 6.5v4.5"/></svg>&#x5173;&#x95ED;&#x6240;&#x6709;&#x9875;&#x7B7E;</div>
</div>
<script>
function act(name){location.href='__velko_prefix__'+name;}
window.addEventListener('blur',function(){act('dismiss');});
window.addEventListener('keydown',function(e){if(e.key==='Escape')act('dismiss');});
document.addEventListener('click',function(e){if(e.target===document.body||e.target===document.documentElement)act('dismiss');},true);
</script>
</body></html>
)HTML",
                                       {{"__velko_prefix__", std::string(kMenuActionUrlPrefix)}});
  return html;
}

}  // namespace tallow::commands::browser
