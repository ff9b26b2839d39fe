// The media library's helpers, all of them optional: without this script the upload form and
// the snippets work as they are. Files dropped anywhere on the upload zone are uploaded at
// once; each snippet gets a button that copies it; a deletion asks first.
(function () {
  "use strict";
  var form = document.getElementById("upload");
  var input = document.getElementById("upload-file");
  if (form && input) {
    var zone = form.querySelector(".upload__zone");
    ["dragenter", "dragover"].forEach(function (type) {
      zone.addEventListener(type, function (e) {
        e.preventDefault();
        zone.classList.add("is-over");
      });
    });
    ["dragleave", "drop"].forEach(function (type) {
      zone.addEventListener(type, function () {
        zone.classList.remove("is-over");
      });
    });
    zone.addEventListener("drop", function (e) {
      e.preventDefault();
      if (!e.dataTransfer || !e.dataTransfer.files.length) return;
      input.files = e.dataTransfer.files;
      form.submit();
    });
    // Choosing files is enough: the form goes at once.
    input.addEventListener("change", function () {
      if (input.files.length) form.submit();
    });
  }

  Array.prototype.forEach.call(document.querySelectorAll("[data-copy]"), function (button) {
    var field = document.getElementById(button.dataset.copy);
    if (!field) return;
    button.hidden = false;
    var label = button.textContent;
    button.addEventListener("click", function () {
      var done = function () {
        button.textContent = "✓ " + label;
        setTimeout(function () { button.textContent = label; }, 1500);
      };
      field.select();
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(field.value).then(done, function () {
          document.execCommand("copy");
          done();
        });
      } else {
        document.execCommand("copy");
        done();
      }
    });
  });

  Array.prototype.forEach.call(document.querySelectorAll("[data-confirm]"), function (button) {
    button.form.addEventListener("submit", function (e) {
      if (!window.confirm(button.dataset.confirm)) e.preventDefault();
    });
  });
})();
