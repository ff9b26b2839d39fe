// The article list's helpers: a save's word drops the draft the editor kept of it, and the
// filter box and language choice show only the rows that match. Without this script the
// list shows every row.
(function () {
  "use strict";
  var notice = document.querySelector("[data-notice]");
  if (notice) {
    var code = notice.dataset.notice;
    try {
      if (code === "article_added") localStorage.removeItem("folionet.draft.new");
      if (code === "article_saved") localStorage.removeItem("folionet.draft." + notice.dataset.noticeId);
    } catch (e) { /* nothing kept */ }
  }

  var form = document.getElementById("filter");
  var table = document.getElementById("articles");
  if (!form || !table) return;
  var text = document.getElementById("filter-text");
  var language = document.getElementById("filter-language");
  var none = document.getElementById("filter-none");
  var rows = Array.prototype.slice.call(table.tBodies[0].rows);
  var codes = [];
  rows.forEach(function (row) {
    if (codes.indexOf(row.dataset.lang) < 0) codes.push(row.dataset.lang);
  });
  codes.forEach(function (code) {
    var option = document.createElement("option");
    option.value = code;
    option.textContent = code.toUpperCase();
    language.appendChild(option);
  });
  function run() {
    var q = text.value.trim().toLowerCase();
    var lang = language.value;
    var shown = 0;
    rows.forEach(function (row) {
      var match = (!q || row.dataset.search.toLowerCase().indexOf(q) >= 0) &&
          (!lang || row.dataset.lang === lang);
      row.hidden = !match;
      if (match) shown++;
    });
    table.hidden = shown === 0;
    none.hidden = shown !== 0;
  }
  form.addEventListener("submit", function (e) { e.preventDefault(); });
  text.addEventListener("input", run);
  language.addEventListener("change", run);
  form.hidden = false;
  run();
})();
