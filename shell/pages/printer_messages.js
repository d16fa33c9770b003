// The printer page's status lines and questions: plain words for shop staff
// in both languages, the technical text only on a small "Details:" line.
(function (page) {
  "use strict";

  function $(id) {
    return document.getElementById(id);
  }

  // Brings an outcome to where the eye is: the window may be scrolled elsewhere.
  function reveal(element) {
    if (element && element.scrollIntoView) element.scrollIntoView({ block: "nearest" });
  }

  function appendPart(line, tag, className, lang, text) {
    var part = document.createElement(tag);
    part.className = className;
    part.lang = lang;
    part.textContent = text;
    line.appendChild(part);
  }

  // A status line shows a Hindi line and, below it, the English line; the
  // technical text, when there is one, goes to a small "details" line.
  function showMessage(id, kind, hindi, english, details) {
    var line = $(id);
    line.className = kind ? "msg " + kind : "msg";
    line.textContent = "";
    if (hindi) appendPart(line, "span", "hi-line", "hi-Latn", hindi);
    if (english) appendPart(line, "span", "en", "en", english);
    if (details) appendPart(line, "small", "details", "en", "Details: " + details);
    if (hindi || english) reveal(line);
  }

  function clearMessage(id) {
    showMessage(id, "", "", "");
  }

  function errorText(err) {
    if (err && err.message) return String(err.message);
    if (err) return String(err);
    return "";
  }

  // Turns an error from the shell or the agent into plain words for shop staff
  // [hindi, english, details, kind]; the technical text only ever goes to the
  // details line. `kind` names what the user should correct ("server",
  // "password", ...). The service manager is recognised first: its failures
  // quote the bus and its sockets. An unreachable server comes before a wrong
  // password: the agent reports every failed pairing as "login failed: ...",
  // and a lost connection is not a wrong password.
  function friendly(err) {
    var text = errorText(err);
    if (/systemctl|daemon-reload|launchctl|service manager|user bus|DBUS_SESSION|XDG_RUNTIME_DIR/i.test(text)) {
      return ["Agent login par start nahi ho sakta: system ka service manager nahi chal raha.",
        "The agent cannot start at login: the system's service manager is not running.", text, "service"];
    }
    // What answers in place of the server, before "network" and "ssl" read as no connection.
    if (/not the Tillwise print service/i.test(text)) {
      return ["Tillwise server ki jagah Wi-Fi ya network ka login page jawab de raha hai. Browser mein login karke dobara koshish karein.",
        "A Wi-Fi or network login page answers instead of the Tillwise server. Log in to it in the browser, then try again.",
        text, "server"];
    }
    if (/not valid at this PC's date and time/i.test(text)) {
      return ["PC ki tareekh aur samay galat ho sakte hain. Inhe theek karke dobara koshish karein.",
        "The PC's date and time may be wrong. Set them right, then try again.", text, "server"];
    }
    if (/certificate is not trusted/i.test(text)) {
      return ["Tillwise server ka connection bharosemand nahi hai. Network dekhein.",
        "The connection to the Tillwise server is not trusted. Check the network.", text, "server"];
    }
    if (/plain http to .* refused/i.test(text)) {
      return ["Server ka pata https:// se shuru hona chahiye.", "The server address must start with https://.", text, "server"];
    }
    if (/no such host|connection refused|timeout|timed out|network|unreachable|tls|ssl|could not resolve|couldn't connect|failed to connect|cannot reach|not reached/i.test(text)) {
      return ["Server se connect nahi hua. Internet check karein.",
        "Could not reach the server. Check the internet.", text, "server"];
    }
    if (/unauthori[sz]ed|login failed|invalid credentials|401/i.test(text)) {
      return ["Username ya password galat hai.", "Wrong username or password.", "", "password"];
    }
    if (/forbidden|permission|403/i.test(text)) {
      return ["Is user ko permission nahi hai (store admin ya store_edit chahiye).",
        "This user needs store admin or store_edit permission.", "", "user"];
    }
    if (/agent not found/i.test(text)) {
      return ["Printer agent nahi mila. Tillwise dobara install karein.",
        "The printer agent is missing. Install Tillwise again.", "", "agent"];
    }
    return ["Kuch galat hua.", "Something went wrong.", text, ""];
  }

  function showError(id, err) {
    var words = friendly(err);
    showMessage(id, "err", words[0], words[1], words[2]);
    return words[3];
  }

  // Asks under message `id` with two buttons; resolves true for `yes`. The
  // question replaces any earlier one. The safe answer, `no`, looks like the
  // main button and has the focus: Enter pressed twice does not say yes.
  function ask(id, hindi, english, yes, no) {
    showMessage(id, "err", hindi, english);
    return new Promise(function (resolve) {
      var box = document.createElement("span");
      box.className = "ask";
      [[yes, true], [no, false]].forEach(function (choice) {
        var button = document.createElement("button");
        button.type = "button";
        button.className = choice[1] ? "secondary" : "";
        page.setLabel(button, choice[0]);
        button.addEventListener("click", function () {
          box.remove();
          resolve(choice[1]);
        });
        box.appendChild(button);
      });
      $(id).appendChild(box);
      box.lastChild.focus();
      reveal(box);
    });
  }

  // A printer's line: the plain words, and below them the agent's own text when it failed.
  function fillLine(item, kind, text, details) {
    item.className = kind;
    item.textContent = text;
    if (details) {
      var small = document.createElement("small");
      small.className = "details";
      small.textContent = "Details: " + details;
      item.appendChild(small);
    }
  }

  // Tells a screen reader what is new (a receipt held, a printer's state
  // changed), once; the lists themselves are not live regions.
  function announce(hindi, english) {
    var news = $("news");
    news.textContent = "";
    bilingual(news, hindi, english, " ");
  }

  // Appends the Hindi words and the English ones, each marked with its
  // language, Hindi first as everywhere in the window.
  function bilingual(element, hindi, english, separator) {
    [[hindi, "hi-Latn"], [english, "en"]].forEach(function (line, i) {
      if (i && separator) element.appendChild(document.createTextNode(separator));
      var span = document.createElement("span");
      span.lang = line[1];
      span.textContent = line[0];
      element.appendChild(span);
    });
    return element;
  }

  page.reveal = reveal;
  page.bilingual = bilingual;
  page.announce = announce;
  page.fillLine = fillLine;
  page.showMessage = showMessage;
  page.clearMessage = clearMessage;
  page.errorText = errorText;
  page.showError = showError;
  page.ask = ask;
})(window.printerPage = window.printerPage || {});
