// Keeps trying the web app: on Retry, when the system comes back online, and
// after 20 seconds. If the app still cannot be reached, the shell brings this
// page back and the cycle starts again.
(function () {
  var APP_URL = "@KASSORA_V_APP_URL@";

  function go() {
    // Replace, so the offline page does not stay in the history.
    location.replace(APP_URL);
  }

  document.getElementById("retry").addEventListener("click", go);
  window.addEventListener("online", go);
  setTimeout(go, 20000);
})();
