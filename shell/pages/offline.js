// The page the main window shows when it cannot show the web app. Without a
// reason (offline.html) the app could not be reached: the page keeps trying
// it, on Retry, when the system comes back online, and after 20 seconds; if
// the app still cannot be reached, the shell brings this page back and the
// cycle starts again. With a reason (offline.html?reason=...) the page says
// what else happened, in the texts of VARIANTS, and tries again only when asked.
(function () {
  var APP_URL = "@KASSORA_V_APP_URL@";

  var VARIANTS = {
    // The window's web process died again and again on the app's page.
    crashed: {
      title: "Tillwise - Page stopped working",
      heading: "This page stopped working",
      text: "Tillwise had to stop the page several times in a row. Reload to open it again.",
      hindi: "Yeh page baar baar ruk gaya. Dobara kholne ke liye Reload dabayein.",
      button: "Reload"
    }
  };

  function go() {
    // Replace, so this page does not stay in the history.
    location.replace(APP_URL);
  }

  var reason = new URLSearchParams(location.search).get("reason");
  var variant = Object.prototype.hasOwnProperty.call(VARIANTS, reason) ? VARIANTS[reason] : null;
  document.getElementById("retry").addEventListener("click", go);
  if (variant) {
    document.title = variant.title;
    document.getElementById("heading").textContent = variant.heading;
    document.getElementById("text").textContent = variant.text;
    document.getElementById("hindi").textContent = variant.hindi;
    document.getElementById("retry").textContent = variant.button;
    document.getElementById("auto").hidden = true;
    return;
  }
  window.addEventListener("online", go);
  setTimeout(go, 20000);
})();
