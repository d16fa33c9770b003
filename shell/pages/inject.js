// Page script of the main window, injected into every top-frame document right
// after the desktop-information line. On the web app's own hosts it adds an
// offline bar, a notice about a newer desktop version and a notice about the
// former application. Every failure is silent: the app must never notice us.
(function () {
  try {
    if (window.top !== window) return;
    var APP_HOSTS = "@KASSORA_V_APP_HOST_LIST@".split(";");
    if (APP_HOSTS.indexOf(location.hostname) < 0) return;

    var MANIFEST_URL = "@KASSORA_V_UPDATE_MANIFEST_URL@";
    var FONT = "font-family:system-ui, 'Segoe UI', sans-serif;";
    var desktop = window.__KASSORA_DESKTOP || null;

    // Offline bar.
    var bar = null;

    function showBar() {
      try {
        if ((bar && bar.isConnected) || !document.body) return;
        bar = document.createElement("div");
        bar.setAttribute("role", "alert");
        bar.style.cssText =
          "position:fixed;left:0;right:0;top:0;z-index:2147483647;display:flex;gap:12px;" +
          "align-items:center;justify-content:center;padding:10px 16px;background:#0B1B3F;" +
          "color:#F8FAFC;font-weight:600;font-size:14px;line-height:1.4;" + FONT +
          "border-bottom:3px solid #FF6B3D;";
        var text = document.createElement("span");
        text.textContent = "No internet connection. Internet nahi hai, connection check karein.";
        var retry = document.createElement("button");
        retry.type = "button";
        retry.textContent = "Retry";
        retry.style.cssText =
          "border:none;border-radius:8px;padding:6px 14px;background:#FF6B3D;color:#0B1B3F;" +
          "font-weight:700;font-size:14px;" + FONT + "cursor:pointer;";
        retry.addEventListener("click", function () {
          if (navigator.onLine) location.reload();
        });
        bar.appendChild(text);
        bar.appendChild(retry);
        document.body.appendChild(bar);
      } catch (e) {}
    }

    function hideBar() {
      try {
        if (bar) bar.remove();
        bar = null;
      } catch (e) {}
    }

    window.addEventListener("offline", showBar);
    window.addEventListener("online", hideBar);
    document.addEventListener("DOMContentLoaded", function () {
      if (!navigator.onLine) showBar();
    });

    // "a" is newer than "b": dotted numbers compared part by part, a missing
    // or non-numeric part counting as 0.
    function isNewer(a, b) {
      var pa = String(a).split(".");
      var pb = String(b).split(".");
      for (var i = 0; i < Math.max(pa.length, pb.length); i++) {
        var x = /^\d+$/.test(pa[i]) ? parseInt(pa[i], 10) : 0;
        var y = /^\d+$/.test(pb[i]) ? parseInt(pb[i], 10) : 0;
        if (x !== y) return x > y;
      }
      return false;
    }

    // Reads and sets a session flag; true when it was already set. Throws when
    // session storage is unavailable, which the callers treat as "stop".
    function takeSessionFlag(key) {
      var storage = window.sessionStorage;
      if (storage.getItem(key)) return true;
      storage.setItem(key, "1");
      return false;
    }

    // Update notice.
    setTimeout(function () {
      try {
        if (!desktop || !desktop.version) return;
        // Set before the request, so a failed request is not repeated this session.
        if (takeSessionFlag("kz_update_checked")) return;
        fetch(MANIFEST_URL, { cache: "no-store" })
          .then(function (response) {
            return response.ok ? response.json() : null;
          })
          .then(function (manifest) {
            var entry = manifest;
            var own = manifest && desktop.platform ? manifest[desktop.platform] : null;
            if (own && own.version) entry = own;
            if (!entry || !entry.version) return;
            if (typeof entry.url !== "string" || entry.url.indexOf("https://") !== 0) return;
            if (!isNewer(entry.version, desktop.version) || !document.body) return;
            var note = document.createElement("div");
            note.appendChild(document.createTextNode("Tillwise Desktop " + entry.version + " available. "));
            var link = document.createElement("a");
            link.textContent = "Download";
            link.href = entry.url;
            link.target = "_blank";
            link.rel = "noopener";
            link.style.color = "#FF6B3D";
            note.appendChild(link);
            note.style.cssText =
              "position:fixed;right:16px;bottom:16px;z-index:2147483646;padding:12px 16px;" +
              "border-radius:12px;background:#0B1B3F;color:#F8FAFC;font-weight:600;font-size:14px;" +
              "line-height:1.4;" + FONT + "border-left:4px solid #FF6B3D;";
            document.body.appendChild(note);
            setTimeout(function () {
              note.remove();
            }, 20000);
          })
          .catch(function () {});
      } catch (e) {}
    }, 8000);

    // Old-app notice.
    setTimeout(function () {
      try {
        if (!desktop || desktop.oldApp !== true || !document.body) return;
        if (takeSessionFlag("kz_oldapp_shown")) return;
        var note = document.createElement("div");
        note.setAttribute("role", "status");
        note.textContent =
          'Kassora ab Tillwise hai. Purana "Kassora" app ab zaroori nahi: Finder > Applications ' +
          "mein Kassora ko Trash mein daal dein. Aapka data aur login same rahega.";
        note.style.cssText =
          "position:fixed;right:16px;bottom:16px;max-width:380px;z-index:2147483646;" +
          "padding:12px 16px;border-radius:12px;background:#0B1B3F;color:#F8FAFC;font-weight:600;" +
          "font-size:14px;line-height:1.45;" + FONT + "border-left:4px solid #FF6B3D;";
        var ok = document.createElement("button");
        ok.type = "button";
        ok.textContent = "OK";
        ok.style.cssText =
          "margin-left:10px;border:none;border-radius:8px;padding:4px 12px;background:#FF6B3D;" +
          "color:#0B1B3F;font-weight:700;font-size:13px;font-family:system-ui, sans-serif;" +
          "cursor:pointer;";
        ok.addEventListener("click", function () {
          note.remove();
        });
        note.appendChild(ok);
        document.body.appendChild(note);
      } catch (e) {}
    }, 4000);
  } catch (e) {}
})();
