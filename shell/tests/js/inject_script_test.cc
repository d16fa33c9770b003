// The injected page script, run in JavaScriptCore against a small fake of the
// browser objects it touches (window, document, location, navigator, session
// storage, fetch and timers). Timers fire when the test says so, which keeps
// the 4 s and 8 s notices and their manifest rules out of slow GUI runs.

#include <jsc/jsc.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

// Only the first match of each placeholder is replaced, and one that isn't found leaves the text
// unchanged. A file that can't be opened reads as an empty string, so the page would then run no
// script at all.
std::string read_inject_script() {
  std::ifstream in(KASSORA_PAGES_DIR "/inject.js");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The build fills these in; the test uses hosts and a manifest of its own.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  // Entries are separated by semicolons. The fake's default hostname, app.test, is one of them, so
  // a page counts as an app page unless its `prepare` changes `location.hostname`.
  replace("@KASSORA_V_APP_HOST_LIST@", "app.test;pos.test");
  replace("@KASSORA_V_UPDATE_MANIFEST_URL@", "https://updates.test/desktop/latest.json");
  return text;
}

// The fake browser. `__manifest` answers fetch ({ok, body} or "reject"),
// `__fire(ms)` runs the timers of that delay, `__texts()` lists what the body shows.
constexpr const char* kFakeBrowser = R"JS(
var window = globalThis;
window.top = window;
var __listeners = {}, __timers = [], __fetches = [], __reloads = 0, __manifest = "reject";
function addEventListener(type, fn) { (__listeners[type] = __listeners[type] || []).push(fn); }
function __dispatch(type) { (__listeners[type] || []).forEach(function (fn) { fn(); }); }
function setTimeout(fn, ms) { __timers.push({ fn: fn, ms: ms }); return __timers.length; }
function __fire(ms) {
  var due = __timers.filter(function (t) { return t.ms === ms; });
  __timers = __timers.filter(function (t) { return t.ms !== ms; });
  due.forEach(function (t) { t.fn(); });
}
function fetch(url, options) {
  __fetches.push({ url: url, cache: options && options.cache });
  if (__manifest === "reject") return Promise.reject(new TypeError("Load failed"));
  var m = __manifest;
  return Promise.resolve({ ok: m.ok, json: function () { return Promise.resolve(JSON.parse(m.body)); } });
}
function Elem(tag) {
  this.tagName = tag; this.children = []; this.style = {}; this.attrs = {};
  this.handlers = {}; this.parentNode = null; this.textContent = "";
}
Object.defineProperty(Elem.prototype, "isConnected", { get: function () {
  for (var e = this; e; e = e.parentNode) if (e === document.body) return true;
  return false;
} });
Elem.prototype.setAttribute = function (k, v) { this.attrs[k] = String(v); };
Elem.prototype.appendChild = function (c) { c.parentNode = this; this.children.push(c); return c; };
Elem.prototype.remove = function () {
  var self = this, p = this.parentNode;
  if (p) p.children = p.children.filter(function (c) { return c !== self; });
  this.parentNode = null;
};
Elem.prototype.addEventListener = function (t, fn) { (this.handlers[t] = this.handlers[t] || []).push(fn); };
Elem.prototype.click = function () { (this.handlers.click || []).forEach(function (fn) { fn(); }); };
Elem.prototype.text = function () {
  return (this.textContent || "") + this.children.map(function (c) {
    return c instanceof Elem ? c.text() : c.data;
  }).join("");
};
var document = {
  body: null, handlers: {},
  createElement: function (t) { return new Elem(t); },
  createTextNode: function (t) { return { data: t }; },
  addEventListener: function (t, fn) { (this.handlers[t] = this.handlers[t] || []).push(fn); },
  parsed: function () { this.body = this.body || new Elem("body"); (this.handlers.DOMContentLoaded || []).forEach(function (fn) { fn(); }); }
};
var location = { hostname: "app.test", reload: function () { __reloads++; } };
var navigator = { onLine: true };
var __store = {};
Object.defineProperty(window, "sessionStorage", { configurable: true, value: {
  getItem: function (k) { return Object.prototype.hasOwnProperty.call(__store, k) ? __store[k] : null; },
  setItem: function (k, v) { __store[k] = String(v); }
} });
function __find(pred) {
  var found = null;
  (function walk(e) { e.children.forEach(function (c) { if (c instanceof Elem) { if (!found && pred(c)) found = c; walk(c); } }); })(document.body);
  return found;
}
function __texts() { return document.body ? document.body.children.map(function (c) { return c.text(); }).join("|") : ""; }
)JS";

// One document: a fresh JavaScriptCore context with the fake browser, set up
// by `prepare` (the desktop line and any test-specific overrides) before the
// page script runs.
class Page {
 public:
  // The order matters. The fake browser comes first because it declares `__store`, `__manifest`
  // and `location` with defaults that the later steps overwrite. The page script comes last, so
  // that it already finds the overrides when it runs. `session_store` is JavaScript source for an
  // object, such as the text another page's `store()` returned.
  explicit Page(const std::string& prepare, const std::string& session_store = "{}") {
    context_ = jsc_context_new();
    eval(kFakeBrowser);
    // Replacing the whole object works because the fake's getItem and setItem look up `__store` on
    // each call instead of holding on to the first one.
    eval("__store = " + session_store + ";");
    eval(prepare);
    eval(read_inject_script());
  }
  ~Page() { g_object_unref(context_); }

  // Evaluates `code` and returns its value as text; fails the test on an exception.
  std::string eval(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    // An exception stays set on the context until it is cleared, so without the clear each later
    // eval would report it again. ADD_FAILURE doesn't stop the test, and the message is cut to 80
    // characters because `code` can be the whole page script. The context owns the exception, so
    // it isn't released here.
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << "script error: " << jsc_exception_get_message(exception) << " in " << code.substr(0, 80);
      jsc_context_clear_exception(context_);
    }
    // The string and the value both belong to the caller. The text is copied into `result` before
    // g_free releases it.
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return result;
  }

  // Joins the body's children with "|", so two notices shown at once can't pass for one. The
  // result is "" both before the body exists and when it is empty.
  std::string texts() { return eval("__texts()"); }
  // JSON is also a valid JavaScript object literal, so this text can be passed as another Page's
  // `session_store` to play a second document in the same session.
  std::string store() { return eval("JSON.stringify(__store)"); }

 private:
  JSCContext* context_;
};

// For example, desktop("1.0.1") gives
// window.__KASSORA_DESKTOP={version:"1.0.1",platform:"linux",oldApp:false}; with a line break
// after it. The platform is fixed, which is why the manifest cases use a "linux" entry as the
// matching one.
std::string desktop(const std::string& version, bool old_app = false) {
  return "window.__KASSORA_DESKTOP={version:\"" + version + "\",platform:\"linux\",oldApp:" +
         (old_app ? "true" : "false") + "};\n";
}

// `json` is pasted in as a JavaScript expression, so callers wrap the JSON in single quotes to
// make it a string; the fake parses it only when the script calls json(). Without this line
// `__manifest` stays "reject" and the request fails.
std::string manifest(const std::string& json, bool ok = true) {
  return std::string("__manifest = {ok:") + (ok ? "true" : "false") + ", body:" + json + "};\n";
}

}  // namespace

TEST(UpdateNotice, ShownOnlyForANewerVersion) {
  // Parts compare as numbers from left to right, and missing ones count as 0. So 1.0.10 beats
  // 1.0.9 although it sorts lower as text, 1.1 beats 1.0.5 on its second part, and 1.0 equals
  // 1.0.0. "1..2" reads as 1.0.2, which is newer than 1.0.1 but older than 1.0.3.
  const struct {
    const char* shell;
    const char* published;
    bool shown;
  } cases[] = {
      {"1.0.9", "1.0.10", true},  {"1.0.5", "1.1", true},    {"1.9.9", "2", true},
      {"1.0.1", "1.0.2", true},   {"1.0.1", "1.0.1", false}, {"1.0.1", "1.0.0", false},
      {"1.0.0", "1.0", false},    {"1.0", "1.0.0", false},   {"1.0.1", "0.9.99", false},
      {"1.0.1", "1.0.1x", false},  // a part that is not a number counts as 0
      {"1.0.1", "1..2", true},     {"1.0.3", "1..2", false},  // an empty part counts as 0
  };
  for (const auto& c : cases) {
    Page page(desktop(c.shell) +
              manifest(std::string("'{\"version\":\"") + c.published + "\",\"url\":\"https://x.test/dl\"}'"));
    // parsed() has to come first, because the fake has no body until then and the notice would
    // have nothing to be attached to.
    page.eval("document.parsed(); __fire(8000);");
    std::string expected = std::string("Tillwise Desktop ") + c.published + " available. Download";
    EXPECT_EQ(page.texts(), c.shown ? expected : "") << c.shell << " vs " << c.published;
  }
}

// The shell is 1.0.1 in each case. A top-level version of 1.0.1 therefore shows nothing by itself,
// which proves that the 1.3.0 notice came from the "linux" entry and that the "macos" 9.0 was not
// used.
TEST(UpdateNotice, ManifestRules) {
  const struct {
    const char* name;
    std::string manifest;
    const char* shown;  // the notice's text, "" for none
  } cases[] = {
      {"top level only", manifest("'{\"version\":\"1.2.0\",\"url\":\"https://x.test/a\"}'"),
       "Tillwise Desktop 1.2.0 available. Download"},
      {"platform entry preferred",
       manifest("'{\"version\":\"1.0.1\",\"url\":\"https://x.test/a\","
                "\"linux\":{\"version\":\"1.3.0\",\"url\":\"https://x.test/l\"}}'"),
       "Tillwise Desktop 1.3.0 available. Download"},
      {"platform entry without version",
       manifest("'{\"version\":\"1.2.0\",\"url\":\"https://x.test/a\",\"linux\":{\"url\":\"https://x.test/l\"}}'"),
       "Tillwise Desktop 1.2.0 available. Download"},
      {"another platform's entry ignored",
       manifest("'{\"version\":\"1.0.1\",\"url\":\"https://x.test/a\","
                "\"macos\":{\"version\":\"9.0\",\"url\":\"https://x.test/m\"}}'"),
       ""},
      {"http link", manifest("'{\"version\":\"2.0\",\"url\":\"http://x.test/a\"}'"), ""},
      {"link without scheme", manifest("'{\"version\":\"2.0\",\"url\":\"//x.test/a\"}'"), ""},
      {"no url", manifest("'{\"version\":\"2.0\"}'"), ""},
      {"no version", manifest("'{\"url\":\"https://x.test/a\"}'"), ""},
      {"unsuccessful response", manifest("'{\"version\":\"2.0\",\"url\":\"https://x.test/a\"}'", false), ""},
      {"not JSON", manifest("'<html>'"), ""},
      {"request refused", "__manifest = 'reject';", ""},
  };
  for (const auto& c : cases) {
    Page page(desktop("1.0.1") + c.manifest);
    page.eval("document.parsed(); __fire(8000);");
    EXPECT_EQ(page.texts(), c.shown) << c.name;
    // Checked for the silent cases too: it shows that the request was made and its answer turned
    // down, not that the script never got as far as asking.
    EXPECT_EQ(page.eval("__fetches.length + ' ' + __fetches[0].url + ' ' + __fetches[0].cache"),
              "1 https://updates.test/desktop/latest.json no-store")
        << c.name;
  }
}

TEST(UpdateNotice, LinkOpensANewWindowAndTheNoticeGoesAway) {
  // The address holds characters that mean something in markup. It must come back from `href`
  // exactly as the manifest gave it.
  Page page(desktop("1.0.1") + manifest("'{\"version\":\"1.1\",\"url\":\"https://x.test/dl?a=<b>\"}'"));
  page.eval("document.parsed(); __fire(8000);");
  EXPECT_EQ(page.eval("var a = __find(function (e) { return e.tagName === 'a'; });"
                      "[a.href, a.target, a.rel, a.textContent].join(' ')"),
            "https://x.test/dl?a=<b> _blank noopener Download");
  // The fake has no clock: __fire runs just the timers registered with exactly this delay. If the
  // notice's lifetime changes from 20 s, this number has to change with it.
  page.eval("__fire(20000);");
  EXPECT_EQ(page.texts(), "");
}

TEST(UpdateNotice, OneRequestPerSessionEvenWhenItFails) {
  Page first(desktop("1.0.1"));  // the request is refused
  first.eval("document.parsed(); __fire(8000);");
  EXPECT_EQ(first.eval("__fetches.length"), "1");
  // The mark is stored although the request was refused, so a failure uses up the session's one
  // check.
  EXPECT_EQ(first.store(), "{\"kz_update_checked\":\"1\"}");

  // The only thing carried over is the first page's store. The manifest now offers 2.0, which
  // would be shown if the script asked again, so the silence comes from the stored mark.
  Page second(desktop("1.0.1") + manifest("'{\"version\":\"2.0\",\"url\":\"https://x.test/a\"}'"), first.store());
  second.eval("document.parsed(); __fire(8000);");
  EXPECT_EQ(second.eval("__fetches.length"), "0");
  EXPECT_EQ(second.texts(), "");
}

TEST(OldAppNotice, ShownOncePerSessionAndClosedWithOk) {
  Page page(desktop("1.0.1", true));
  // Only the 4 s timer fires, which keeps the update check out of this test. The "OK" that ends
  // the expected text is the button's label, since text() appends the text of child elements.
  page.eval("document.parsed(); __fire(4000);");
  EXPECT_EQ(page.texts(),
            "Kassora ab Tillwise hai. Purana \"Kassora\" app ab zaroori nahi: Finder > Applications mein Kassora "
            "ko Trash mein daal dein. Aapka data aur login same rahega.OK");
  EXPECT_EQ(page.eval("document.body.children[0].attrs.role"), "status");
  page.eval("__find(function (e) { return e.tagName === 'button'; }).click();");
  EXPECT_EQ(page.texts(), "");

  Page next(desktop("1.0.1", true), page.store());
  next.eval("document.parsed(); __fire(4000);");
  EXPECT_EQ(next.texts(), "");
}

TEST(OldAppNotice, NotShownWithoutTheFormerApp) {
  Page page(desktop("1.0.1", false));
  page.eval("document.parsed(); __fire(4000);");
  EXPECT_EQ(page.texts(), "");
  // The store stays empty as well: a notice that wasn't shown must not be marked as shown.
  EXPECT_EQ(page.store(), "{}");
}

TEST(PageScript, SessionStorageThatThrowsSilencesOnlyTheNotices) {
  // Here reading `window.sessionStorage` itself throws, before getItem is ever reached. The
  // override is possible because the fake defines the property as configurable. An error that
  // escaped the timers would reach eval and fail the test, so the script has to catch it.
  Page page(desktop("1.0.1", true) + manifest("'{\"version\":\"2.0\",\"url\":\"https://x.test/a\"}'") +
            "Object.defineProperty(window, 'sessionStorage', { get: function () { throw new Error('denied'); } });");
  page.eval("document.parsed(); __fire(4000); __fire(8000);");
  EXPECT_EQ(page.texts(), "");
  EXPECT_EQ(page.eval("__fetches.length"), "0");
  page.eval("__dispatch('offline');");
  EXPECT_EQ(page.texts(), "No internet connection. Internet nahi hai, connection check karein.Retry");
}

TEST(PageScript, DoesNothingOutsideTheAppsTopFrame) {
  const char* cases[] = {
      "window.top = {};",                  // inside an iframe
      "location.hostname = 'pay.test';",   // the payment gateway
      "location.hostname = 'www.app.test';",
      "location.hostname = 'localhost';",  // the offline page's host is not an app host either
  };
  for (const char* setup : cases) {
    Page page(desktop("1.0.1", true) + manifest("'{\"version\":\"2.0\",\"url\":\"https://x.test/a\"}'") + setup);
    // Sets off everything that could show something: the offline check at parse, the offline event
    // and both timers. The desktop line and manifest would also allow both notices, so `setup`
    // alone accounts for the silence.
    page.eval("navigator.onLine = false; document.parsed(); __dispatch('offline'); __fire(4000); __fire(8000);");
    EXPECT_EQ(page.texts(), "") << setup;
    EXPECT_EQ(page.eval("__fetches.length + ' ' + __timers.length"), "0 0") << setup;
  }
}

TEST(PageScript, WithoutTheDesktopGlobalOnlyTheBarWorks) {
  // No desktop() line, so `window.__KASSORA_DESKTOP` is undefined when the script runs.
  Page page(manifest("'{\"version\":\"2.0\",\"url\":\"https://x.test/a\"}'"));
  page.eval("document.parsed(); __fire(4000); __fire(8000);");
  EXPECT_EQ(page.eval("__fetches.length"), "0");
  page.eval("__dispatch('offline');");
  EXPECT_EQ(page.eval("document.body.children.length"), "1");
}

TEST(OfflineBar, FollowsTheOnlineState) {
  Page page(desktop("1.0.1"));
  page.eval("__dispatch('offline');");  // no body yet: nothing to attach to
  EXPECT_EQ(page.eval("document.body === null"), "true");

  // Two offline events in a row must leave a single bar; a second one would show up in texts()
  // after a "|".
  page.eval("document.parsed(); __dispatch('offline'); __dispatch('offline');");
  EXPECT_EQ(page.texts(), "No internet connection. Internet nahi hai, connection check karein.Retry");
  EXPECT_EQ(page.eval("document.body.children[0].attrs.role"), "alert");

  page.eval("navigator.onLine = false; __find(function (e) { return e.tagName === 'button'; }).click();");
  EXPECT_EQ(page.eval("__reloads"), "0");  // Retry while still offline does nothing

  page.eval("navigator.onLine = true; __dispatch('online');");
  EXPECT_EQ(page.texts(), "");
  EXPECT_EQ(page.eval("__reloads"), "0");  // back online without a reload
}

TEST(OfflineBar, ShownAtParseWhenOfflineAndRetryReloadsOnceOnline) {
  Page page(desktop("1.0.1"));
  // No offline event is dispatched: the bar has to come from the script reading `navigator.onLine`
  // once the document is parsed.
  page.eval("navigator.onLine = false; document.parsed();");
  EXPECT_EQ(page.eval("document.body.children.length"), "1");
  // The online event is left out on purpose, as it would remove the bar and its button before the
  // click.
  page.eval("navigator.onLine = true; __find(function (e) { return e.tagName === 'button'; }).click();");
  EXPECT_EQ(page.eval("__reloads"), "1");
}

TEST(OfflineBar, ComesBackAfterThePageReplacedItsBody) {
  Page page(desktop("1.0.1"));
  page.eval("document.parsed(); __dispatch('offline');");
  // The app replaced its body and our bar with it; the next offline event shows it again.
  page.eval("document.body = new Elem('body'); __dispatch('offline');");
  EXPECT_EQ(page.eval("document.body.children.length"), "1");
}
