// Times as a cashier reads them: the PC's local clock.
(function (page) {
  "use strict";

  function two(n) {
    return (n < 10 ? "0" : "") + n;
  }

  // "11:30" for an ISO time; "" when it does not parse.
  function clockTime(time) {
    var date = new Date(time);
    if (isNaN(date.getTime())) return "";
    return two(date.getHours()) + ":" + two(date.getMinutes());
  }

  page.clockTime = clockTime;
})(window.printerPage = window.printerPage || {});
