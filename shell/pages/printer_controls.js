// What every part of the printer page does to its controls: find them, focus
// them, mark a button busy and back, make an action button, grey a step.
(function (page) {
  "use strict";

  function $(id) {
    return document.getElementById(id);
  }

  function focusField(id) {
    var field = $(id);
    if (field && !field.disabled && !field.hidden) field.focus();
  }

  function setBusy(button, label) {
    button.dataset.label = button.textContent;
    button.disabled = true;
    button.textContent = label || "Please wait... / Ruk jaiye...";
  }

  function restore(button) {
    if (button.dataset.label !== undefined) button.textContent = button.dataset.label;
    delete button.dataset.label;
    button.disabled = false;
  }

  function actionButton(label, act, className) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = className || "link";
    button.textContent = label;
    button.addEventListener("click", function () { act(button); });
    return button;
  }

  // A greyed step is inert: its fields cannot be focused, typed in or pressed.
  function setStep(id, enabled) {
    var step = $(id);
    step.setAttribute("aria-disabled", enabled ? "false" : "true");
    step.inert = !enabled;
    Array.prototype.forEach.call(step.querySelectorAll("input, select, button"), function (control) {
      if (!enabled) control.disabled = true;
      else if (control.dataset.label === undefined) control.disabled = false;  // a busy button stays busy
    });
  }

  function enableStep(id) {
    setStep(id, true);
  }

  // Once a printer is saved the setup is complete: "Done" replaces "Skip for now".
  function showDone() {
    $("done").hidden = false;
    $("skip").hidden = true;
  }

  page.$ = $;
  page.focusField = focusField;
  page.setBusy = setBusy;
  page.restore = restore;
  page.actionButton = actionButton;
  page.setStep = setStep;
  page.enableStep = enableStep;
  page.showDone = showDone;
})(window.printerPage = window.printerPage || {});
