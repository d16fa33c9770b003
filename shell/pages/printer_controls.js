// What every part of the printer page does to its controls: find them, focus
// them, mark a button busy and back, make an action button, grey a step.
(function (page) {
  "use strict";

  function $(id) {
    return document.getElementById(id);
  }

  // Focuses a control and keeps it in view: the window may be scrolled elsewhere.
  function focusControl(control) {
    if (!control || control.disabled || control.hidden) return false;
    control.focus({ preventScroll: true });
    if (control.scrollIntoView) control.scrollIntoView({ block: "nearest" });
    return document.activeElement === control;
  }

  function focusField(id) {
    return focusControl($(id));
  }

  // Sets an element's text only when it differs, so that a refresh changes
  // nothing a screen reader or the layout would notice.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  // A control's "Hindi / English" label, each half in a span with its lang,
  // so a screen reader speaks each in its language; untouched when it reads the same.
  function setLabel(element, label) {
    if (element.textContent === label) return;
    var at = label.indexOf(" / ");
    element.textContent = "";
    if (at < 0) element.textContent = label;
    else page.bilingual(element, label.slice(0, at), label.slice(at + 3), " / ");
  }

  function setClass(element, className) {
    if (element.className !== className) element.className = className;
  }

  function setHidden(element, hidden) {
    if (element.hidden !== hidden) element.hidden = hidden;
  }

  // An attribute set only when it differs; null removes it.
  function setAttribute(element, name, value) {
    if (value === null) {
      if (element.hasAttribute(name)) element.removeAttribute(name);
    } else if (element.getAttribute(name) !== value) {
      element.setAttribute(name, value);
    }
  }

  // Runs `update` without moving what the cashier looks at: the focused
  // control (else the first of `anchors` in view) stays where it was on screen
  // while rows above it come and go.
  function keepPlace(update, anchors) {
    var anchor = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
    if (!anchor) {
      (anchors || []).some(function (candidate) {
        if (!candidate || !candidate.getBoundingClientRect) return false;
        var box = candidate.getBoundingClientRect();
        if (box.height > 0 && box.bottom > 0 && box.top < window.innerHeight) anchor = candidate;
        return anchor !== null;
      });
    }
    var before = anchor ? anchor.getBoundingClientRect().top : 0;
    update();
    if (!anchor || !anchor.isConnected) return;
    var moved = anchor.getBoundingClientRect().top - before;
    if (moved) window.scrollBy(0, moved);
  }

  // Brings the children of `list` in line with `items`, by key: a child whose
  // item is still there is kept (with its focus) and updated by `update`, a
  // new one is made by `make`, the others go. Answers the children gone.
  function syncChildren(list, items, keyOf, make, update) {
    var old = {};
    Array.prototype.forEach.call(list.children, function (child) { old[child.dataset.key] = child; });
    var gone = [];
    var next = list.firstChild;
    items.forEach(function (item) {
      var key = keyOf(item);
      var child = old[key];
      delete old[key];
      if (!child) {
        child = make(item, key);
        child.dataset.key = key;
      }
      update(child, item);
      if (child !== next) list.insertBefore(child, next);
      else next = next.nextSibling;
    });
    Object.keys(old).forEach(function (key) {
      gone.push(old[key]);
      old[key].remove();
    });
    return gone;
  }

  // A busy button is disabled, which takes the keyboard focus from it; it
  // gets the focus back when it is restored.
  function setBusy(button, label) {
    if (document.activeElement === button) button.dataset.focused = "yes";
    button.dataset.label = button.textContent;
    button.disabled = true;
    setLabel(button, label || "Ruk jaiye... / Please wait...");
  }

  function restore(button) {
    if (button.dataset.label !== undefined) setLabel(button, button.dataset.label);
    delete button.dataset.label;
    button.disabled = false;
    var lost = !document.activeElement || document.activeElement === document.body;
    if (button.dataset.focused && lost && button.isConnected) focusControl(button);
    delete button.dataset.focused;
  }

  // Buttons made from action descriptions ({key, label, name, run, className}),
  // kept by key so a refresh leaves the focused one in place.
  function syncActions(box, actions) {
    syncChildren(box, actions, function (a) { return a.key; }, function (a) {
      var button = actionButton(a.label, function (pressed) { pressed.action.run(pressed); }, a.className);
      return button;
    }, function (button, a) {
      button.action = a;
      if (button.dataset.label === undefined) setLabel(button, a.label);
      setClass(button, a.className || "link");
      setAttribute(button, "aria-label", a.name || null);
    });
  }

  function actionButton(label, act, className) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = className || "link";
    setLabel(button, label);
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
  page.focusControl = focusControl;
  page.focusField = focusField;
  page.setText = setText;
  page.setLabel = setLabel;
  page.setClass = setClass;
  page.setHidden = setHidden;
  page.setAttribute = setAttribute;
  page.keepPlace = keepPlace;
  page.syncChildren = syncChildren;
  page.syncActions = syncActions;
  page.setBusy = setBusy;
  page.restore = restore;
  page.actionButton = actionButton;
  page.setStep = setStep;
  page.enableStep = enableStep;
  page.showDone = showDone;
})(window.printerPage = window.printerPage || {});
