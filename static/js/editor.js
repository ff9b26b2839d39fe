// The article editor's helpers, all of them optional: without this script the form works as
// it is. The address follows the title until it is edited by hand; every field is kept as a
// draft in the browser while the author types (one per article, one for a new article) and
// offered back when the editor opens again without a save in between; leaving with changes
// asks first; Ctrl+S (Cmd+S) applies.
(function () {
  "use strict";
  var form = document.getElementById("editor");
  if (!form) return;
  var key = "folionet.draft." + form.dataset.draftKey;

  // --- The address from the title: lower case, Russian letters as the site's addresses
  // spell them, "-" between words, nothing outside a-z, 0-9 and "-".
  var RU = {
    "а": "a", "б": "b", "в": "v", "г": "g", "д": "d", "е": "e", "ё": "e", "ж": "zh", "з": "z",
    "и": "i", "й": "y", "к": "k", "л": "l", "м": "m", "н": "n", "о": "o", "п": "p", "р": "r",
    "с": "s", "т": "t", "у": "u", "ф": "f", "х": "kh", "ц": "ts", "ч": "ch", "ш": "sh",
    "щ": "shch", "ъ": "", "ы": "y", "ь": "", "э": "e", "ю": "yu", "я": "ya"
  };
  function slug(text) {
    var out = "", gap = false;
    for (var ch of text.toLowerCase()) {
      var spelt;
      if (/[a-z0-9]/.test(ch)) spelt = ch;
      else if (Object.prototype.hasOwnProperty.call(RU, ch)) spelt = RU[ch];
      else if (ch === "'" || ch === "\u2019") continue;
      else { gap = true; continue; }
      if (spelt === "") continue;
      if (gap && out !== "") out += "-";
      gap = false;
      out += spelt;
    }
    if (out.length > 255) {
      var cut = out.lastIndexOf("-", 255);
      out = out.slice(0, cut > 0 ? cut : 255);
    }
    return out;
  }
  var title = form.elements.title;
  var url = form.elements.url;
  var isNew = form.dataset.draftKey === "new";
  // A stored article keeps its address: links to it would break.
  var follow = url.value === "" || (isNew && url.value === slug(title.value));
  title.addEventListener("input", function () {
    if (follow) url.value = slug(title.value);
  });
  url.addEventListener("input", function () {
    follow = false;
  });

  // --- The draft.
  function snapshot() {
    var s = {};
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name || el.type === "submit" || el.type === "button") return;
      if (el.type === "checkbox") s[el.name + "=" + el.value] = el.checked;
      else if (el.type === "radio") { if (el.checked) s[el.name] = el.value; }
      else s[el.name] = el.value;
    });
    return s;
  }
  function restore(s) {
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name || el.type === "submit" || el.type === "button") return;
      if (el.type === "checkbox") {
        if (el.name + "=" + el.value in s) el.checked = s[el.name + "=" + el.value];
      } else if (el.type === "radio") {
        if (el.name in s) el.checked = s[el.name] === el.value;
      } else if (el.name in s) {
        el.value = s[el.name];
      }
    });
  }
  function same(a, b) {
    var keys = Object.keys(a).concat(Object.keys(b));
    return keys.every(function (k) { return a[k] === b[k]; });
  }
  function read() {
    try {
      var d = JSON.parse(localStorage.getItem(key));
      return d && typeof d.savedAt === "number" && d.fields ? d : null;
    } catch (e) {
      return null;
    }
  }
  function keep() {
    try {
      localStorage.setItem(key, JSON.stringify({ savedAt: Date.now(), fields: snapshot() }));
    } catch (e) { /* storage full or off: the form still works */ }
  }
  function drop() {
    try { localStorage.removeItem(key); } catch (e) { /* nothing kept */ }
  }

  // A save that stays in the editor comes back with its word: what was kept is saved.
  var notice = document.querySelector("[data-notice]");
  if (notice && notice.dataset.notice === "article_saved" &&
      notice.dataset.noticeId === form.dataset.draftKey) {
    drop();
  }

  var box = document.getElementById("draft");
  var draft = read();
  if (draft && box && !same(draft.fields, snapshot())) {
    var when = new Date(draft.savedAt).toLocaleString(document.documentElement.lang || undefined);
    box.querySelector(".draft__text").textContent = box.dataset.text.replace("%s", when);
    box.hidden = false;
    box.addEventListener("click", function (e) {
      var what = e.target.closest("[data-draft]");
      if (!what) return;
      if (what.dataset.draft === "restore") {
        restore(draft.fields);
        follow = false;
        dirty = true;
      } else {
        drop();
      }
      box.hidden = true;
      title.focus();
    });
  }

  // Changes not yet sent: a page shown again with messages holds some already.
  var dirty = form.querySelector(".field--error") !== null;
  var timer = 0;
  function changed() {
    dirty = true;
    clearTimeout(timer);
    timer = setTimeout(keep, 400);
  }
  form.addEventListener("input", changed);
  form.addEventListener("change", changed);
  form.addEventListener("submit", function (e) {
    // The draft stays until the save is confirmed: a refused or lost request keeps it.
    if (dirty) { clearTimeout(timer); keep(); }
    var by = e.submitter;
    if (!by || by.value !== "preview") dirty = false;
  });
  window.addEventListener("beforeunload", function (e) {
    if (!dirty) return;
    e.preventDefault();
    e.returnValue = "";
  });

  // --- Ctrl+S (Cmd+S): apply, or save where the page has no apply.
  document.addEventListener("keydown", function (e) {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
    if (e.code !== "KeyS" && e.key !== "s" && e.key !== "S") return;
    e.preventDefault();
    var button = form.querySelector('button[value="apply"]') ||
        form.querySelector('button[value="save"]');
    if (form.requestSubmit) form.requestSubmit(button);
    else button.click();
  });
})();
