// The page the main window shows when it cannot show the web app. Without a
// reason (offline.html) the app could not be reached and the PC has no
// network: the page keeps trying it, on Retry, when the system comes back
// online, and after 20 seconds; if the app still cannot be reached, the shell
// brings this page back and the cycle starts again. With a reason
// (offline.html?reason=...) the page says what else happened, in the texts of
// VARIANTS, and tries again by itself only where the variant says so.
(function () {
  var APP_URL = "@KASSORA_V_APP_URL@";

  var VARIANTS = {
    // The network is up, but the Tillwise server does not answer: not the
    // cashier's cable or WiFi. Tried again as the no-network page is.
    server: {
      title: "Tillwise - Server not answering",
      heading: "The Tillwise server is not answering",
      text: "This PC's network is working, but the Tillwise server does not answer. " +
        "The shop's internet line or the server may be down for a moment. Retry, or wait: Tillwise tries again by itself.",
      hindi: "Network chal raha hai, lekin Tillwise server jawab nahi de raha. Shop ki internet line ya server " +
        "thodi der ke liye band ho sakta hai. Retry dabayein, ya ruk jaiye: Tillwise apne aap dobara try karega.",
      button: "Retry",
      retries: true
    },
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
    if (!variant.retries) {
      document.getElementById("auto").hidden = true;
      return;
    }
  }
  window.addEventListener("online", go);
  setTimeout(go, 20000);
})();
