// Walks the printer setup window the way a shop user does, on a real display:
// the first-run prompt opens it, then the page is filled in and its buttons
// pressed by script. Writes what the page showed, one "name: value" line each,
// to the file named by its first argument. Used by the printer page's GUI tests.
//
// usage: kassora_printer_probe OUTPUT RESOURCE_DIR
//          [prompt | missing | unreachable | remove | soak | late | flow PRINTER_ADDRESS
//           | outcomes PRINTER_ADDRESS]
// "soak" and "late" expect the test's stand-in agent in RESOURCE_DIR. "outcomes"
// also builds the menu and watches for failed prints, with a stand-in
// notification service of its own on the session bus; it switches the virtual
// printer through the pipe named by KASSORA_PROBE_PRINTER_CONTROL.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "agent_removal.h"
#include "agent_removal_action.h"
#include "identity.h"
#include "menu.h"
#include "print_failure_notices.h"
#include "printer_window.h"
#include "settings.h"
#include "shell_state.h"
#include "status_refresher.h"
#include "webview.h"
#include "window_registry.h"

namespace {

// Set in main before the application starts; the activate handler is given no user data, so the
// scenarios find them here. A mode that takes no printer address leaves printer_address empty.
std::ofstream out;
std::string mode, printer_address;
// The probe's shell state, as run_shell would make it.
ShellState shell;

// Runs the main loop from inside a callback until the condition holds or the limit passes. It
// returns nothing, so a caller that must know which of the two happened tests its condition again
// afterwards. A condition that stays false makes it a plain pause during which GTK, WebKit and
// D-Bus events are still handled.
void spin_until(const std::function<bool()>& done, int limit_ms) {
  // The monotonic clock counts microseconds, so 30000 ms becomes 30,000,000. The cast comes before
  // the multiplication so that a long limit is not computed in int. The clock is not moved by
  // changes to the system time.
  gint64 deadline = g_get_monotonic_time() + gint64(limit_ms) * 1000;
  // A tick, so that the loop looks at the condition and the clock even when nothing else happens.
  guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The tick repeats until it is removed; left in place, every wait would add one more timer to
  // the main loop.
  g_source_remove(tick);
}

// Carries a script's answer from WebKit's completion callback back to run_async, which spins on
// the done flag.
struct Call {
  bool done = false;
  std::string answer;
};

// Runs `body` as an async function in the page; its result as text.
std::string run_async(WebKitWebView* view, const std::string& body) {
  Call result;
  // The body is run as a function body, so it may use await and return, and a promise it returns
  // is waited for. The call itself returns at once; the answer comes through the callback while
  // spin_until turns the main loop.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        // A null value means the script failed, for instance by throwing or by a rejected promise.
        // The error text then becomes the answer, so a broken step shows up as a script error in
        // its own output line and the run goes on. The value and its text belong to the callback
        // and are freed here.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          call->answer = text;
          g_free(text);
          g_object_unref(value);
        } else {
          call->answer = std::string("script error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        // Set last, once the answer is complete, because this flag is what ends the wait in
        // run_async.
        call->done = true;
      },
      &result);
  spin_until([&] { return result.done; }, 120000);
  return result.answer;
}

// Page helpers shared by every step: wait for a condition, read the page's state.
const char* kHelpers = R"JS(
const $ = (id) => document.getElementById(id);
const until = async (f, ms) => {
  const end = Date.now() + (ms || 90000);
  while (Date.now() < end) { if (f()) return true; await new Promise((r) => setTimeout(r, 100)); }
  return false;
};
const msg = (id) => {
  const line = $(id), hi = line.querySelector('.hi-line'), en = line.querySelector('.en');
  return line.className + '|' + (hi ? hi.textContent : '') + '|' + (en ? en.textContent : '');
};
// A printer's card as the cashier reads it.
const cardOf = (name) => Array.from($('cards').children).find((c) => c.querySelector('.card-name').textContent === name);
const card = (c) => ({
  name: c.querySelector('.card-name').textContent, kind: c.className.replace('printer-card ', ''),
  hi: c.querySelector('.cause[lang="hi-Latn"]').textContent, en: c.querySelector('.cause[lang="en"]').textContent,
  when: c.querySelector('.since').hidden ? '' : c.querySelector('.since').textContent,
  details: c.querySelector('.details').textContent, auto_off: !c.querySelector('.card-auto').hidden,
  held: Array.from(c.querySelectorAll('.held-row')).map((r) => r.querySelector('.held-what').textContent + '|' +
    r.querySelector('.held-since').textContent + '|' + Array.from(r.querySelectorAll('button')).map((b) => b.textContent).join('+')),
  actions: Array.from(c.querySelectorAll('.card-actions button')).map((b) => b.textContent),
  message: msg(c.querySelector('.msg').id)
});
const refreshes = () => Number($('panel').dataset.refreshed || 0);
const press = (c, label) => Array.from(c.querySelectorAll('button')).find((b) => b.textContent.startsWith(label)).click();
const details = (id) => { const d = $(id).querySelector('.details'); return d ? d.textContent : ''; };
const idle = (id) => !$(id).disabled;
const report = () => JSON.stringify({
  m1: msg('m1'), m2: msg('m2'), m3: msg('m3'), d1: details('m1'), d2: details('m2'), d3: details('m3'),
  focus: document.activeElement ? document.activeElement.id : '', skip: !$('skip').hidden,
  greyed_inert: ['s2', 's3'].filter((id) => $(id).getAttribute('aria-disabled') === 'true').every((id) =>
    $(id).inert && Array.from($(id).querySelectorAll('button, input, select')).every((e) => e.disabled)),
  paired: !$('paired').hidden, paired_text: $('paired-text').textContent, form: !$('pair-form').hidden,
  s2: $('s2').getAttribute('aria-disabled'), s3: $('s3').getAttribute('aria-disabled'),
  options: Array.from($('printer').options).map((o) => (o.selected ? '*' : '') + o.value + '=' + o.textContent),
  lan_box: !$('lan-box').hidden, reg: $('reg').textContent, done: !$('done').hidden,
  station: $('station').value, password: $('password').value,
  labels: [$('pair-btn').textContent, $('save-btn').textContent, $('test-btn').textContent],
  cards: Array.from($('cards').children).map(card), focus_text: document.activeElement ? document.activeElement.textContent : '',
  tests: Array.from($('test-results').children).map((li) => li.className + '|' + li.textContent),
  usb: Array.from($('usb').children).map((li) => li.textContent), m4: msg('m4'), m6: msg('m6'),
  panel: !$('panel').hidden, setup_open: $('setup').open
});
// A button of a printer's card whose text starts with `text`, or undefined.
const cardButton = (text) => Array.from($('cards').querySelectorAll('.card-actions button')).find((b) =>
  b.textContent.startsWith(text) && !b.disabled);
const testsSettled = () => $('test-results').children.length > 0 &&
  Array.from($('test-results').children).every((li) => !li.textContent.includes('printing'));
)JS";

// A step whose page's script context goes away meanwhile gets no result
// ("Unsupported result type"); the report then names what ended the page.
void watch_web_process(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     out << "printer web process ended: "
                         << (reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                                   : "terminated")
                         << "\n";
                     out.flush();
                   }),
                   nullptr);
}

// The helpers are put in front of each body, so they are declared afresh inside that call's own
// function. Steps can therefore reuse names such as busy or seen without clashing, but nothing
// declared in one step is there for the next. The flush keeps the finished steps in the file if a
// later one hangs or crashes.
void step(WebKitWebView* view, const std::string& name, const std::string& body) {
  out << name << ": " << run_async(view, std::string(kHelpers) + body) << "\n";
  out.flush();
}

// Sizes the window and waits until the page has laid itself out at that size.
void resize_window(WebKitWebView* view, int width, int height) {
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  gtk_window_resize(window, width, height);
  std::string wanted = std::to_string(width) + "x" + std::to_string(height);
  spin_until([&] {
    return run_async(view, "return window.innerWidth + 'x' + window.innerHeight;") == wanted;
  }, 20000);
  run_async(view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
}

// The window as it looks, at the small window the shell opens with and on a
// 1366x768 screen, as PNGs in KASSORA_PROBE_SCREENSHOTS (kept for review);
// the window is left at the small size.
void screenshots(WebKitWebView* view, const std::string& state) {
  const char* dir = std::getenv("KASSORA_PROBE_SCREENSHOTS");
  if (!dir || !*dir) return;
  g_mkdir_with_parents(dir, 0755);
  for (auto [width, height] : {std::pair{1366, 768}, std::pair{600, 760}}) {
    resize_window(view, width, height);
    struct Shot {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<Shot*>(data);
          s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          s->done = true;
        },
        &shot);
    spin_until([&] { return shot.done; }, 30000);
    std::string path = std::string(dir) + "/" + state + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
    if (shot.surface) {
      cairo_surface_write_to_png(shot.surface, path.c_str());
      cairo_surface_destroy(shot.surface);
    }
    out << "screenshot: " << path << (shot.surface ? "" : " (failed)") << "\n";
  }
}

void walk(GtkApplication* app) {
  spin_until([] { return find_webview(&shell, "printer") != nullptr; }, 1000);
  WebKitWebView* view = find_webview(&shell, "printer");
  out << "window opened: " << (view ? "yes" : "no") << "\n";
  if (!view) return;
  GtkWindow* window = find_window(&shell, "printer");
  out << "title: " << gtk_window_get_title(window) << "\n";
  spin_until([&] { return !webkit_web_view_is_loading(view); }, 30000);
  out << "uri: " << (webkit_web_view_get_uri(view) ?: "") << "\n";

  if (mode == "missing") {
    step(view, "start", "await until(() => $('m1').className.includes('err')); return report();");
    return;
  }
  if (mode == "unreachable") {
    step(view, "start", "await until(() => $('station').value !== ''); return report();");
    step(view, "pairing",
         "$('user').value = 'demo'; $('password').value = 'demo123'; $('pair-btn').click();"
         "await until(() => idle('pair-btn') && $('m1').className.includes('err')); return report();");
    return;
  }
  step(view, "start", "await until(() => $('station').value !== ''); return report();");
  screenshots(view, "first-run");

  // Opening again only raises the window that is there.
  open_printer_window(&shell);
  out << "same window: " << (find_window(&shell, "printer") == window ? "yes" : "no") << "\n";

  step(view, "wrong password",
       "$('user').value = ' demo '; $('password').value = 'not-the-password'; $('pair-btn').click();"
       "await until(() => idle('pair-btn') && $('m1').className.includes('err')); return report();");
  step(view, "paired",
       "$('password').value = 'demo123'; $('pair-btn').click();"
       "await until(() => idle('pair-btn') && $('m1').className.includes('ok') && $('printer').options.length > 0"
       " && $('m2').textContent === ''); return report();");
  step(view, "empty address",
       "$('printer').value = '__lan__'; $('printer').dispatchEvent(new Event('change'));"
       "$('lan').value = '   '; $('save-btn').click(); return report();");
  step(view, "saved",
       "$('lan').value = ' " + printer_address + " '; document.querySelector('input[name=paper][value=\"58\"]').click();"
       "$('lan').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));"
       "await until(() => idle('save-btn') && $('m2').className.includes('ok') && $('reg').textContent !== '');"
       "return report();");
  screenshots(view, "printer-saved");
  // Nothing answers at the address typed: the question's safe answer has the
  // focus, so Enter pressed again changes the address instead of saving it.
  step(view, "dead address asked",
       "$('lan').value = '127.0.0.1:1'; $('save-btn').click();"
       "await new Promise((r) => setTimeout(r, 50)); const busy = $('save-btn').textContent;"
       "await until(() => $('m2').querySelector('.ask')); return busy + ' ' + report() + ' focus=' + document.activeElement.textContent;");
  screenshots(view, "save-anyway-asked");
  step(view, "dead address not saved",
       "document.activeElement.click(); await until(() => idle('save-btn')); return report();");
  // The same printer saved again (auto-print on): no second registration.
  step(view, "duplicate",
       "$('lan').value = '" + printer_address + "'; $('save-btn').click();"
       "await until(() => idle('save-btn') && $('m2').className.includes('ok')); return report();");
  step(view, "tested",
       "$('test-btn').click(); await new Promise((r) => setTimeout(r, 50)); const busy = $('test-btn').textContent;"
       "await until(() => idle('test-btn') && testsSettled(), 120000); return busy + ' ' + report();");
  screenshots(view, "tested");
  step(view, "change account", "$('change').click(); return report();");
  step(view, "done", "$('done').click(); return 'clicked';");
  spin_until([] { return find_window(&shell, "printer") == nullptr; }, 20000);
  out << "window closed: " << (find_window(&shell, "printer") == nullptr ? "yes" : "no") << "\n";
}

// The stand-in agent's "--test" sleeps this many seconds before it answers.
void set_agent_delay(int seconds) {
  g_autofree char* path = g_build_filename(g_get_home_dir(), "agent-delay", nullptr);
  std::string text = std::to_string(seconds);
  g_file_set_contents(path, text.c_str(), -1, nullptr);
}

// Test runs the stand-in agent has started ("agent-runs") or ended
// ("agent-finished") so far.
int agent_runs(const char* counter = "agent-runs") {
  g_autofree char* path = g_build_filename(g_get_home_dir(), counter, nullptr);
  g_autofree char* text = nullptr;
  return g_file_get_contents(path, &text, nullptr, nullptr) ? std::atoi(text) : 0;
}

// Opens the printer window (or finds it open) and waits for its page.
WebKitWebView* open_and_load(GtkApplication* app) {
  open_printer_window(&shell);
  WebKitWebView* view = find_webview(&shell, "printer");
  if (view) spin_until([&] { return !webkit_web_view_is_loading(view); }, 60000);
  return view;
}

// Both outcomes are turned into text with a prefix of their own. A command that the shell refuses
// thus reads err:, and stays distinct from the script error that run_async reports when the script
// itself fails.
const char kTestCall[] =
    "return await window.__KASSORA_INVOKE('printer_test', {}).then((v) => 'ok:' + v, (e) => 'err:' + e);";

// Open, command, close, again and again, some commands outlasting the
// engine's idle release of its shared script context (about 10 s).
void soak(GtkApplication* app) {
  for (int round = 1; round <= 20; ++round) {
    // The remainder is 3 in rounds 3, 10 and 17, so three of the twenty commands take 13 s, longer
    // than the idle release of about 10 s. The others answer without delay.
    set_agent_delay(round % 7 == 3 ? 13 : 0);
    WebKitWebView* view = open_and_load(app);
    if (!view) {
      out << "round " << round << ": no window\n";
      return;
    }
    out << "round " << round << ": " << run_async(view, kTestCall) << "\n";
    out.flush();
    // Sent without a callback, since the page that would answer is being closed. The final 0 makes
    // the script's own value a plain number instead of the promise that the call returns.
    webkit_web_view_evaluate_javascript(view, "window.__KASSORA_INVOKE('printer_close', {}); 0", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    // The next round must start with a new window. Without this wait, open_and_load could find the
    // old one still registered.
    spin_until([] { return find_window(&shell, "printer") == nullptr; }, 20000);
    if (find_window(&shell, "printer")) out << "round " << round << " close: window still open\n";
  }
  // A quiet spell past the idle release, then one more call.
  spin_until([] { return false; }, 15000);
  set_agent_delay(0);
  WebKitWebView* view = open_and_load(app);
  out << "after quiet: " << (view ? run_async(view, kTestCall) : "no window") << "\n";
}

// A result that arrives after its page was replaced must settle nothing in the
// page that replaced it, though that page's own call carries the same number.
void late_result(GtkApplication* app) {
  WebKitWebView* view = open_and_load(app);
  if (!view) return;
  // A quiet embedded page: the calls below are the documents' only ones.
  std::string quiet = std::string(kEmbeddedOrigin) + "/offline.html";
  webkit_web_view_load_uri(view, quiet.c_str());
  spin_until([&] { return !webkit_web_view_is_loading(view); }, 60000);
  set_agent_delay(8);
  // Returns without awaiting the command, so that the probe can go on and replace the page while
  // the command is still running.
  run_async(view, "window.__KASSORA_INVOKE('printer_test', {}); return 'started';");
  // The first run must have started before the page is replaced and the delay file rewritten;
  // otherwise it could pick up the second run's 14 s.
  spin_until([] { return agent_runs() >= 1; }, 60000);
  webkit_web_view_load_uri(view, quiet.c_str());
  spin_until([&] { return !webkit_web_view_is_loading(view); }, 60000);
  set_agent_delay(14);
  // The list hangs on window because each run_async body has its own scope, and two later scripts
  // read it. Whatever settles this page's promise adds an entry, so an early or a double
  // settlement would show.
  run_async(view,
            "window.__seen = [];"
            "window.__KASSORA_INVOKE('printer_test', {}).then((v) => __seen.push('ok:' + v),"
            "                                                 (e) => __seen.push('err:' + e));"
            "return 'started';");
  // The first run ends, and its result has time to reach the window.
  spin_until([] { return agent_runs("agent-finished") >= 1; }, 60000);
  spin_until([] { return false; }, 3000);
  out << "after the old result: " << run_async(view, "return JSON.stringify(__seen);") << "\n";
  // Waits inside the page until the list has an entry, then returns the whole list, so a second
  // entry would be visible too.
  out << "own result: "
      << run_async(view, "await new Promise((r) => { const t = setInterval(() => { if (__seen.length) {"
                         " clearInterval(t); r(); } }, 100); }); return JSON.stringify(__seen);")
      << "\n";
}

// The removal's question, once it is up: its text, and the given answer.
std::string answer_removal_question(int response) {
  GtkWidget* dialog = nullptr;
  spin_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
    return dialog != nullptr;
  }, 30000);
  if (!dialog) return "no question";
  g_autofree char* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  // The text is copied before the response is sent, as the answer may close the dialog.
  std::string asked = text ? text : "";
  gtk_dialog_response(GTK_DIALOG(dialog), response);
  return asked;
}

// "Remove print agent", as the menu runs it, with a main window for its notice:
// it asks first; "Cancel" leaves everything as it was.
void remove(WebKitWebView* main_view) {
  confirm_agent_removal(&shell);
  std::string question = answer_removal_question(GTK_RESPONSE_CANCEL);
  for (char& c : question) if (c == '\n') c = ' ';
  out << "removal question: " << question << "\n";
  spin_until([] { return false; }, 1000);
  out << "pairing after cancel: " << (g_file_test(shell.agent.config.c_str(), G_FILE_TEST_EXISTS) ? "present" : "gone")
      << "\n";
  confirm_agent_removal(&shell);
  answer_removal_question(GTK_RESPONSE_ACCEPT);
  out << "removal notice: "
      << run_async(main_view, std::string(kHelpers) +
                                  "await until(() => document.querySelector('div[role=status]'));"
                                  "const n = document.querySelector('div[role=status]'); return n ? n.textContent.replace(/\\n/g, ' | ') : 'none';")
      << "\n";
  auto copy_state = [] { return g_file_test(shell.agent.copy.c_str(), G_FILE_TEST_EXISTS) ? "present" : "gone"; };
  auto agent_state = [] {
    return is_agent_running(shell.agent.agent, agent_config_of(shell.agent)) ? "running" : "stopped";
  };
  out << "working copy after removal: " << copy_state() << "\n";
  out << "agent after removal: " << agent_state() << "\n";
  agent_startup_check(shell.agent);
  out << "working copy after start-up check: " << copy_state() << "\n";
  out << "agent after start-up check: " << agent_state() << "\n";
}

// The removal's notice is looked for in the page of the window registered as main, so the view
// needs a loaded document with a body before the removal starts.
WebKitWebView* main_window() {
  WebKitWebView* view = create_webview(&shell, "main");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  register_window(&shell, "main", GTK_WINDOW(window), view);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<!doctype html><html><body>main window</body></html>", nullptr);
  gtk_widget_show_all(window);
  spin_until([&] { return loaded; }, 30000);
  return view;
}


// A stand-in for the desktop's notification service, on its own connection to
// the session bus: it keeps every notification it is sent, and can say that
// the user clicked one.
struct Notice {
  guint32 id;
  std::string summary, body;
  gint32 timeout = -1;  // what the shell asked: 0 is "never expires"
  int urgency = -1;     // 2: critical
};
// Filled by notifications_call, which GDBus runs on the main loop, so the list changes only while
// spin_until turns it and needs no lock. Entries are not taken out, not even by CloseNotification,
// so a notice can still be counted or clicked later.
std::vector<Notice> notices;
GDBusConnection* notice_bus = nullptr;

// GDBus checks incoming calls against these signatures, so the argument types of Notify must stay
// in step with the format string that unpacks them in notifications_call.
const char kNotificationsXml[] = R"XML(
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)XML";

void notifications_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "Notify") {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    Notice n{static_cast<guint32>(notices.size() + 1), summary, body, timeout};
    guint8 urgency = 0;
    if (g_variant_lookup(hints, "urgency", "y", &urgency)) n.urgency = urgency;
    g_variant_unref(hints);
    g_variant_iter_free(actions);
    notices.push_back(n);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
  } else if (name == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

bool start_notification_service() {
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return false;
  notice_bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!notice_bus) return false;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
  static const GDBusInterfaceVTable vtable = {notifications_call, nullptr, nullptr, {}};
  // The object is registered before the name is asked for, so that a sender who sees the name
  // taken finds the methods already there.
  g_dbus_connection_register_object(notice_bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
      notice_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  return owned != nullptr;
}

void click_notice(guint32 id) {
  // Plays the user's click: default is the key the notification protocol uses for activating the
  // notification itself. The signal goes to every listener and takes effect only once the main
  // loop runs, so the caller has to spin afterwards.
  g_dbus_connection_emit_signal(notice_bus, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, "default"),
                                nullptr);
}

int notices_with(const std::string& text) {
  int n = 0;
  // Adds 1 for each notice whose body holds the text, however often it occurs there. The summary
  // is not searched.
  for (const Notice& notice : notices) n += notice.body.find(text) != std::string::npos;
  return n;
}

// Set by outcomes before the first call of status_label_when, which looks the status item up in
// it.
GMenuModel* app_menu = nullptr;

// The label of the menu item behind `action`, searched through submenus and sections.
std::string menu_label(GMenuModel* model, const std::string& action) {
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    g_autofree char* item_action = nullptr;
    if (g_menu_model_get_item_attribute(model, i, "action", "s", &item_action) && action == item_action) {
      g_autofree char* label = nullptr;
      g_menu_model_get_item_attribute(model, i, "label", "s", &label);
      return label ? label : "";
    }
    for (const char* link : {"submenu", "section"}) {
      g_autoptr(GMenuModel) inner = g_menu_model_get_item_link(model, i, link);
      if (!inner) continue;
      std::string found = menu_label(inner, action);
      if (!found.empty()) return found;
    }
  }
  return "";
}

// Refreshes the status item, as the refresher thread does, until its label passes `ok`.
std::string status_label_when(const std::function<bool(const std::string&)>& ok, int seconds) {
  gint64 deadline = g_get_monotonic_time() + gint64(seconds) * 1000000;
  std::string label;
  do {
    // The refresh is queued on the shell's background work and the main loop is left free; the
    // second of spinning gives it time to finish and to update the menu before the label is read.
    start_background(shell.work, [] { refresh_status_item(&shell); });
    spin_until([] { return false; }, 1000);
    label = menu_label(app_menu, "app.printer-status");
  } while (!ok(label) && g_get_monotonic_time() < deadline);
  return label;
}

// With a start position of 0, rfind can match only at the very beginning, so it does not search
// the rest of the text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// One request to the stand-in server ("POST /demo/invoice", "GET /demo/status"); the answer's body.
std::string stand_in_request(const std::string& method, const std::string& path) {
  std::string url = shell.settings.server_url;
  size_t scheme = url.find("://");
  std::string host = scheme == std::string::npos ? url : url.substr(scheme + 3);
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_autoptr(GSocketConnection) connection = g_socket_client_connect_to_host(client, host.c_str(), 80, nullptr, nullptr);
  if (!connection) return "no connection";
  std::string body = method == "POST" ? "{}" : "";
  // Connection: close makes the server end the connection after its answer, and that end is what
  // stops the read loop below. Without it the loop could wait on a connection that is kept open.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(output, request.data(), request.size(), nullptr, nullptr, nullptr);
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string answer;
  char buffer[4096];
  gssize n;
  while ((n = g_input_stream_read(input, buffer, sizeof buffer, nullptr, nullptr)) > 0) answer.append(buffer, n);
  size_t start = answer.find("\r\n\r\n");
  return start == std::string::npos ? answer : answer.substr(start + 4);
}

// The time of the last print on the printer at `address`, from the agent's
// status file, as the PC's clock shows it ("07:40").
std::string local_clock_of_last_print(const std::string& address) {
  g_autofree char* text = nullptr;
  std::string status = shell.agent.config.substr(0, shell.agent.config.rfind('/')) + "/status.json";
  if (!g_file_get_contents(status.c_str(), &text, nullptr, nullptr)) return "no status file";
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc["printers"].is_array()) return "no printers";
  for (const auto& p : doc["printers"]) {
    if (p.value("address", "") != address) continue;
    g_autoptr(GDateTime) utc = g_date_time_new_from_iso8601(p.value("time", "").c_str(), nullptr);
    if (!utc) return "bad time";
    g_autoptr(GDateTime) local = g_date_time_to_local(utc);
    g_autofree char* clock = g_date_time_format(local, "%H:%M");
    return clock;
  }
  return "not listed";
}

// Makes an invoice in the stand-in web app, as its page does.
std::string make_invoice() { return stand_in_request("POST", "/demo/invoice"); }

// "INV-000004" from the stand-in's answer to a new invoice.
std::string invoice_number(const std::string& answer) {
  // Parsing with exceptions turned off gives a discarded value for text that is not JSON. That is
  // not an object, so such an answer yields an empty number instead of ending the probe.
  nlohmann::json made = nlohmann::json::parse(answer, nullptr, false);
  return made.is_object() ? made.value("/data/invoice"_json_pointer, std::string()) : "";
}

// The server's status of job `job_id` ("queued", "printed", ...).
std::string job_status(long long job_id) {
  nlohmann::json status = nlohmann::json::parse(stand_in_request("GET", "/demo/status"), nullptr, false);
  if (!status.is_object() || !status["data"].is_object() || !status["data"]["jobs"].is_array()) return "";
  for (const auto& job : status["data"]["jobs"])
    if (job.value("job_id", 0LL) == job_id) return job.value("status", "");
  return "";
}

// The agent's log lines that hold `text`.
std::string agent_log_lines(const std::string& text) {
  std::string log = shell.agent.config.substr(0, shell.agent.config.rfind('/')) + "/agent.log";
  std::ifstream in(log);
  std::string found;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) found += line.substr(line.find(text)) + ";";
  return found;
}

// Whether the server has handed job `job_id` to the agent.
// The stand-in server's jobs, oldest first.
nlohmann::json stand_in_jobs() {
  nlohmann::json status = nlohmann::json::parse(stand_in_request("GET", "/demo/status"), nullptr, false);
  if (!status.is_object() || !status["data"].is_object() || !status["data"]["jobs"].is_array()) return nlohmann::json::array();
  return status["data"]["jobs"];
}

// Whether the server has handed job `job_id` to the agent.
bool job_handed_out(long long job_id) {
  nlohmann::json status = nlohmann::json::parse(stand_in_request("GET", "/demo/status"), nullptr, false);
  // The parsed status is not const, so indexing a missing key inserts null instead of being an
  // error, and the type tests then fail in order. Each test must come before the next one looks
  // deeper.
  if (!status.is_object() || !status["data"].is_object() || !status["data"]["jobs"].is_array()) return false;
  for (const auto& job : status["data"]["jobs"])
    if (job.value("job_id", 0LL) == job_id) return job.value("offers", 0) > 0;
  return false;
}

// Switches the virtual printer ("paper-out", "ready", ...) and waits for its acknowledgement.
void switch_printer(const std::string& condition) {
  const char* control = std::getenv("KASSORA_PROBE_PRINTER_CONTROL");
  const char* said = std::getenv("KASSORA_PROBE_PRINTER_OUT");
  if (!control || !said) return;
  // The temporary stream is closed at the end of the statement, so each command opens the pipe
  // anew. Opening a pipe for writing waits until something has it open for reading.
  std::ofstream(control) << condition << "\n" << std::flush;
  spin_until([&] {
    g_autofree char* text = nullptr;
    return g_file_get_contents(said, &text, nullptr, nullptr) && std::string(text).find("now " + condition) != std::string::npos;
  }, 30000);
}

// Pairs the PC as the shop user does and saves the printer at printer_address
// (the agent then starts); reports "paired" and "saved".
void pair_and_save_printer(WebKitWebView* view) {
  step(view, "paired",
       "await until(() => $('station').value !== '');"
       "$('user').value = 'demo'; $('password').value = 'demo123'; $('pair-btn').click();"
       "await until(() => idle('pair-btn') && $('m1').className.includes('ok') && $('printer').options.length > 0"
       " && $('m2').textContent === ''); return report();");
  step(view, "saved",
       "$('printer').value = '__lan__'; $('printer').dispatchEvent(new Event('change'));"
       "$('lan').value = '" + printer_address + "'; $('save-btn').click();"
       "await until(() => idle('save-btn') && $('m2').className.includes('ok') && $('reg').textContent !== '');"
       "return report();");
}

// The printer window tells the truth: test print outcomes, the printers' status,
// failed prints noticed, and the status item through its states.
void outcomes(GtkApplication* app) {
  out << "notification service: " << (start_notification_service() ? "yes" : "no") << "\n";
  Result<GMenuModel*> menu = build_app_menu(&shell);
  app_menu = menu.ok() ? menu.value() : nullptr;
  start_print_failure_watch(&shell);
  out << "status unpaired: " << status_label_when([](const std::string& l) { return starts_with(l, "Printer: not"); }, 30)
      << "\n";

  spin_until([] { return find_webview(&shell, "printer") != nullptr; }, 1000);
  WebKitWebView* view = find_webview(&shell, "printer");
  if (!view) return;
  watch_web_process(view);
  spin_until([&] { return !webkit_web_view_is_loading(view); }, 30000);
  pair_and_save_printer(view);
  step(view, "asked where nothing listens",
       "$('lan').value = '127.0.0.2:9'; $('save-btn').click();"
       "await until(() => $('m2').querySelector('.ask')); return report();");
  step(view, "saved where nothing listens",
       "$('m2').querySelector('.ask button').click();"
       "await until(() => idle('save-btn') && $('m2').className.includes('ok') && $('reg').textContent.includes('127.0.0.2'));"
       "return report();");
  out << "status paired: "
      << status_label_when([](const std::string& l) { return starts_with(l, "Printer: connected"); }, 60) << "\n";
  step(view, "tested ready",
       "$('test-btn').click(); await until(() => idle('test-btn') && testsSettled(), 120000); return report();");

  // Out of paper, and an invoice made in the web app.
  switch_printer("paper-out");
  std::string invoice = make_invoice();
  out << "invoice: " << invoice << "\n";
  spin_until([] { return notices_with("Out of paper") > 0; }, 60000);
  spin_until([] { return false; }, 6000);  // the watcher reads the file again meanwhile
  out << "paper-out notices: " << notices_with("Out of paper") << "\n";
  for (const Notice& n : notices) {
    if (n.body.find("Out of paper") == std::string::npos) continue;
    std::string body = n.body;
    for (char& c : body) if (c == '\n') c = '|';
    out << "paper-out notice: " << n.summary << "|" << body << "\n";
    out << "paper-out notice expiry: timeout " << n.timeout << " urgency " << n.urgency << "\n";
  }
  spin_until([] { return notices_with("refused the connection") >= 2; }, 60000);
  out << "unreachable notices: " << notices_with("refused the connection") << "\n";
  out << "status with problem: "
      << status_label_when([](const std::string& l) { return l.find("need attention") != std::string::npos; }, 30)
      << "\n";
  step(view, "states refreshed",
       "await until(() => $('cards').textContent.includes('Out of paper')); return report();");
  step(view, "held listed",
       "await until(() => $('cards').querySelector('.held-row')); return JSON.stringify(card(cardOf('LAN " +
           printer_address + "')));");
  step(view, "tested out of paper",
       "$('test-btn').click(); await until(() => $('test-results').textContent.includes('printing'), 60000);"
       "const printing = $('test-results').textContent;"
       "await until(() => idle('test-btn') && testsSettled(), 120000); return printing + ' ' + report();");

  // The mistyped printer is replaced: the new address is saved (after the
  // question, as nothing answers there either) and the old one stops auto-printing.
  step(view, "replace asked",
       "press(cardOf('LAN 127.0.0.2:9'), 'Badlein'); const focus = document.activeElement.id;"
       "$('lan').value = '127.0.0.3:9'; $('lan').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));"
       "await until(() => $('m2').querySelector('.ask')); return focus + ' ' + report();");
  step(view, "replaced",
       "$('m2').querySelector('.ask button').click();"
       "await until(() => idle('save-btn') && $('m2').className.includes('ok') && $('reg').textContent.includes('127.0.0.3'));"
       "return report();");
  // Stopping auto-print asks first, the safe answer focused; the card then says it is off.
  step(view, "stop asked",
       "press(cardOf('LAN 127.0.0.3:9'), 'Auto-print band'); await until(() => cardOf('LAN 127.0.0.3:9').querySelector('.ask'));"
       "return document.activeElement.textContent + ' ' + JSON.stringify(card(cardOf('LAN 127.0.0.3:9')));");
  step(view, "auto stopped",
       "cardOf('LAN 127.0.0.3:9').querySelector('.ask button').click();"
       "await until(() => card(cardOf('LAN 127.0.0.3:9')).auto_off && !$('reg').textContent.includes('127.0.0.3:9 (lan, 80mm, auto'));"
       "await until(() => card(cardOf('LAN 127.0.0.3:9')).message.includes('Auto-print is off'));"
       "return report();");

  // Clicking the notification opens printer setup again, once the restarted
  // agent holds the invoice again (a restart does not keep its held list).
  step(view, "held again", "await until(() => $('cards').querySelector('.held-row'), 90000); return 'yes';");
  step(view, "closing", "$('done').click(); return 'clicked';");
  spin_until([] { return find_window(&shell, "printer") == nullptr; }, 20000);
  guint32 clicked = 0;
  for (const Notice& n : notices)
    if (n.body.find("Out of paper") != std::string::npos) clicked = n.id;
  click_notice(clicked);
  spin_until([] { return find_window(&shell, "printer") != nullptr; }, 20000);
  out << "opened by notification: " << (find_window(&shell, "printer") ? "yes" : "no") << "\n";
  if (WebKitWebView* again = find_webview(&shell, "printer")) {
    watch_web_process(again);
    spin_until([&] { return !webkit_web_view_is_loading(again); }, 30000);
    // The window opens on the paired PC's printers, never on the login form meanwhile.
    step(again, "opened on",
         "const seen = []; await until(() => { seen.push(!$('pair-form').hidden);"
         " return $('printer').options.length > 0 && !$('setup').open &&"
         " document.activeElement.classList.contains('held-print'); });"
         "return (seen.includes(true) ? 'login form seen ' : '') + report() + ' skip=' + !$('skip').hidden;");
    screenshots(again, "held");
    // Refreshes neither move the focus nor re-announce what is not new.
    step(again, "focus kept",
         "const focused = document.activeElement; let changes = 0, reads = 0;"
         "const seen = new MutationObserver((m) => { changes += m.length; });"
         "seen.observe($('cards'), { childList: true, subtree: true, characterData: true, attributes: true });"
         "const news = $('news').textContent; const start = refreshes();"
         "await until(() => refreshes() >= start + 3, 60000); reads = refreshes() - start; seen.disconnect();"
         "return JSON.stringify({ same: document.activeElement === focused && focused.isConnected,"
         " label: focused.textContent, reads: reads, changes: changes, news_changed: $('news').textContent !== news });");
    // A second invoice is held too: its row is added, announced once, the focus stays.
    std::string second = make_invoice();
    out << "second invoice: " << second << "\n";
    std::string second_ref = invoice_number(second);
    step(again, "second held",
         "const focused = document.activeElement;"
         "await until(() => $('cards').textContent.includes('" + second_ref + "'), 90000);"
         "return JSON.stringify({ same: document.activeElement === focused, news: $('news').textContent,"
         " card: card(cardOf('LAN " + printer_address + "')) });");
    // Its own "Print now" asks for that receipt alone (the printer is still out of paper).
    step(again, "row printed",
         "const row = Array.from(document.querySelectorAll('.held-row')).find((r) => r.textContent.includes('" +
             second_ref + "'));"
         "row.querySelector('.held-print').click();"
         "await until(() => $('m5').className.includes('ok') || $('m5').className.includes('err'), 60000);"
         "return msg('m5');");
    out << "held request logged: " << agent_log_lines("asked to print held job") << "\n";

    // Paper back: the held invoice prints without a click.
    switch_printer("ready");
    std::string ref = invoice_number(invoice);
    step(again, "held printed",
         "const row = () => Array.from($('recent').children).find((li) => li.textContent.includes('" + ref + " ')"
         " && li.className === 'ok');"
         "await until(() => row() && !document.querySelector('.held-row'), 90000);"
         "return document.querySelectorAll('.held-row').length + ' held; ' +"
         " (row() ? row().className + '|' + row().textContent : 'not listed');");
    // Times as the cashier's clock shows them: the card's last print and the recent row.
    out << "expected clock: " << local_clock_of_last_print(printer_address) << "\n";
    step(again, "times",
         "const row = Array.from($('recent').children).find((li) => li.textContent.includes('" + ref + " '));"
         "return JSON.stringify({ card: card(cardOf('LAN " + printer_address + "')).when, row: row ? row.textContent : '',"
         " newest: $('recent').firstElementChild.textContent });");
    screenshots(again, "ready");

    // Auto-print off on the working printer: asked first, then the card says
    // so; saving its address again registers it for auto-print again, and so
    // does "Turn auto-print on", after which an invoice prints.
    std::string counter = "LAN " + printer_address;
    std::string before_stop = status_label_when([](const std::string&) { return true; }, 0);
    out << "status before stop: " << before_stop << "\n";
    step(again, "counter stop asked",
         "press(cardOf('" + counter + "'), 'Auto-print band'); await until(() => cardOf('" + counter + "').querySelector('.ask'));"
         "return document.activeElement.textContent;");
    screenshots(again, "stop-asked");
    step(again, "counter stopped",
         "cardOf('" + counter + "').querySelector('.ask button').click();"
         "await until(() => card(cardOf('" + counter + "')).auto_off && card(cardOf('" + counter + "')).message.includes('off'));"
         "return JSON.stringify(card(cardOf('" + counter + "')));");
    screenshots(again, "auto-off");
    out << "status auto off: "
        << status_label_when([&](const std::string& l) { return l != before_stop; }, 30) << "\n";
    step(again, "counter saved again",
         "$('setup').open = true; $('printer').value = '__lan__'; $('printer').dispatchEvent(new Event('change'));"
         "$('lan').value = '" + printer_address + "'; $('save-btn').click();"
         "await until(() => idle('save-btn') && $('m2').className !== 'msg' && !$('m2').textContent.includes('...'));"
         "await until(() => !card(cardOf('" + counter + "')).auto_off);"
         "return JSON.stringify({ m2: msg('m2'), reg: $('reg').textContent, card: card(cardOf('" + counter + "')) });");
    step(again, "counter stopped again",
         "$('setup').open = false; press(cardOf('" + counter + "'), 'Auto-print band');"
         "await until(() => cardOf('" + counter + "').querySelector('.ask'));"
         "cardOf('" + counter + "').querySelector('.ask button').click();"
         "await until(() => card(cardOf('" + counter + "')).auto_off); return JSON.stringify(card(cardOf('" + counter + "')));");
    step(again, "counter turned on",
         "press(cardOf('" + counter + "'), 'Auto-print chalu karein');"
         "await until(() => !card(cardOf('" + counter + "')).auto_off && card(cardOf('" + counter + "')).message.includes('is on'), 60000);"
         "return JSON.stringify({ card: card(cardOf('" + counter + "')), focus: document.activeElement.textContent });");
    out << "status auto on: "
        << status_label_when([&](const std::string& l) { return l == before_stop; }, 30) << "\n";
    std::string after_on = make_invoice();
    out << "invoice after auto-print on: " << after_on << "\n";
    nlohmann::json after_on_made = nlohmann::json::parse(after_on, nullptr, false);
    long long after_on_job = after_on_made.is_object() ? after_on_made.value("/data/job_ids/0"_json_pointer, 0LL) : 0;
    spin_until([&] { return job_status(after_on_job) == "printed"; }, 90000);

    // The card's own "Test": one test page, on that printer only, its outcome on the card.
    size_t jobs_before = stand_in_jobs().size();
    step(again, "counter tested",
         "press(cardOf('" + counter + "'), 'Test');"
         "await until(() => card(cardOf('" + counter + "')).message.includes('test page printed'), 60000);"
         "const langs = (b) => Array.from(b.children).map((c) => c.lang).join(',');"
         "return JSON.stringify({ card: card(cardOf('" + counter + "')), results: $('test-results').children.length,"
         " langs: Array.from(cardOf('" + counter + "').querySelectorAll('button')).concat([$('test-btn'), $('save-btn')]).map(langs) });");
    std::string new_jobs;
    nlohmann::json jobs_after = stand_in_jobs();
    for (size_t i = jobs_before; i < jobs_after.size(); i++)
      new_jobs += (new_jobs.empty() ? "" : ",") + jobs_after[i].value("source", "");
    out << "counter test jobs: " << new_jobs << "\n";

    // A test print while a slow receipt prints: the window waits for it, and it prints once.
    switch_printer("slow 3");
    std::string slow = make_invoice();
    out << "slow invoice: " << slow << "\n";
    nlohmann::json made = nlohmann::json::parse(slow, nullptr, false);
    long long job_id = made.is_object() ? made.value("/data/job_ids/0"_json_pointer, 0LL) : 0;
    spin_until([&] { return job_handed_out(job_id); }, 60000);
    out << "slow invoice handed out: " << (job_handed_out(job_id) ? "yes" : "no") << "\n";
    step(again, "tested while printing",
         "const seen = []; $('test-btn').focus(); $('test-btn').click();"
         "await until(() => { seen.push($('m3').textContent); return idle('test-btn') && testsSettled(); }, 200000);"
         "return (seen.some((t) => t.includes('Waiting for the receipt that is printing')) ? 'waited ' : 'did not wait ')"
         " + report();");
    // At the window's own size the outcomes and the focused control stay in
    // view while the panel above them refreshes.
    step(again, "outcomes in view",
         "const start = refreshes(); await until(() => refreshes() >= start + 2, 60000);"
         "const inView = (e) => { const b = e.getBoundingClientRect(); return b.top >= 0 && b.bottom <= window.innerHeight; };"
         "return JSON.stringify({ size: window.innerWidth + 'x' + window.innerHeight,"
         " results: inView($('test-results')), bottom: Math.round($('test-results').getBoundingClientRect().bottom), focus: document.activeElement.id, focus_in_view: inView(document.activeElement) });");
    screenshots(again, "test-while-printing");
    switch_printer("fast");
  }

  // The status item through the agent's other states.
  std::string config = shell.agent.config;
  std::string away = config + ".away";
  std::rename(config.c_str(), away.c_str());
  out << "status running unpaired: "
      << status_label_when([](const std::string& l) { return starts_with(l, "Printer: agent running"); }, 30) << "\n";
  stop_agent(shell.agent.agent);
  std::rename(away.c_str(), config.c_str());
  out << "status stopped: "
      << status_label_when([](const std::string& l) { return starts_with(l, "Printer: agent stopped"); }, 90) << "\n";
  (void)remove_agent_files(shell.agent);
  out << "status removed: "
      << status_label_when([](const std::string& l) { return starts_with(l, "Printer: agent removed"); }, 30) << "\n";
}

// A USB receipt printer that CUPS sees goes from "not set up yet" to a
// printed test page with one click, and the support report is saved.
// The queue the usb mode sets up, as the agent names it.
const char* const usb_queue = "EPSON_TM-T20II";

// Runs a CUPS command-line tool (on the test's CUPS_SERVER) to its end.
void run_quietly(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void usb(GtkApplication*) {
  spin_until([] { return find_webview(&shell, "printer") != nullptr; }, 1000);
  WebKitWebView* view = find_webview(&shell, "printer");
  if (!view) return;
  spin_until([&] { return !webkit_web_view_is_loading(view); }, 30000);
  step(view, "listed",
       "await until(() => $('station').value !== '');"
       "$('user').value = 'demo'; $('password').value = 'demo123'; $('pair-btn').click();"
       "await until(() => idle('pair-btn') && $('usb').children.length > 0 && $('m2').textContent === '');"
       "return report();");
  step(view, "set up",
       "document.querySelector('#usb .usb-setup').click();"
       "await until(() => $('m2').className.includes('ok') && $('reg').textContent !== '', 120000); return report();");
  step(view, "tested",
       "$('test-btn').click(); await until(() => idle('test-btn') && testsSettled(), 120000); return report();");
  step(view, "support report",
       "$('report-btn').click(); await until(() => idle('report-btn') && $('m4').className !== 'msg', 60000);"
       "return report();");
  // CUPS stops the queue (as its stop-printer policy does after a failed
  // write): the card says so in plain words and offers Resume.
  run_quietly({"cupsdisable", "-r", "Unable to send data to printer.", usb_queue});
  step(view, "queue stopped",
       "$('test-btn').click(); await until(() => idle('test-btn') && testsSettled(), 120000);"
       "await until(() => cardButton('Phir chalu karein'), 30000); return report();");
  step(view, "resumed",
       "cardButton('Phir chalu karein').click(); await until(() => $('cards').textContent.includes('runs again'), 60000);"
       "return report();");
  // The queue removed in the system's settings: Set up makes it again.
  run_quietly({"lpadmin", "-x", usb_queue});
  step(view, "queue removed",
       "await window.printerPage.loadPrinters(); await until(() => cardButton('Set up karein'), 30000); return report();");
  step(view, "set up again",
       "cardButton('Set up karein').click(); await until(() => $('cards').textContent.includes('set up again'), 120000);"
       "return report();");
}

// A network receipt printer is found by the search and set up under the
// name the user gives with one click; its test page prints.
void find(GtkApplication*) {
  spin_until([] { return find_webview(&shell, "printer") != nullptr; }, 1000);
  WebKitWebView* view = find_webview(&shell, "printer");
  if (!view) return;
  spin_until([&] { return !webkit_web_view_is_loading(view); }, 30000);
  step(view, "found",
       "await until(() => $('station').value !== '');"
       "$('user').value = 'demo'; $('password').value = 'demo123'; $('pair-btn').click();"
       "await until(() => idle('pair-btn') && $('s2').getAttribute('aria-disabled') === 'false' && $('m2').textContent === '');"
       "$('find-btn').click(); await new Promise((r) => setTimeout(r, 50));"
       "const searching = msg('find-progress'), busy = $('find-btn').textContent;"
       "await until(() => idle('find-btn'), 60000);"
       "return JSON.stringify({searching, busy, line: msg('find-progress'),"
       "  found: Array.from($('found').children).map((li) => li.firstChild.textContent),"
       "  names: Array.from(document.querySelectorAll('#found .found-name')).map((i) => i.value),"
       "  focus: document.activeElement ? document.activeElement.className : ''});");
  step(view, "set up",
       "document.querySelector('#found .found-name').value = 'Counter';"
       "document.querySelector('#found .found-setup').click();"
       "await until(() => $('m2').className.includes('ok') && $('reg').textContent !== '', 120000);"
       "const s = JSON.parse(report()); s.found = Array.from($('found').children).map((li) => li.textContent);"
       "return JSON.stringify(s);");
  step(view, "renamed",
       "document.querySelector('#found .found-name').value = 'Front counter';"
       "document.querySelector('#found .found-setup').click(); await new Promise((r) => setTimeout(r, 50));"
       "await until(() => idle('find-btn') && $('m2').className.includes('ok') && $('reg').textContent.includes('Front'),"
       "  120000); return report();");
  step(view, "tested",
       "$('test-btn').click(); await until(() => idle('test-btn') && testsSettled(), 120000); return report();");
}

// The server revokes the PC's token: the menu, the window and one
// notification say the PC must be connected to the shop again, and the
// window's button leads to the pairing step.
void revoked(GtkApplication*) {
  out << "notification service: " << (start_notification_service() ? "yes" : "no") << "\n";
  Result<GMenuModel*> menu = build_app_menu(&shell);
  app_menu = menu.ok() ? menu.value() : nullptr;
  start_print_failure_watch(&shell);
  spin_until([] { return find_webview(&shell, "printer") != nullptr; }, 1000);
  WebKitWebView* view = find_webview(&shell, "printer");
  if (!view) return;
  spin_until([&] { return !webkit_web_view_is_loading(view); }, 30000);
  pair_and_save_printer(view);
  out << "status paired: "
      << status_label_when([](const std::string& l) { return starts_with(l, "Printer: connected"); }, 60) << "\n";
  out << "revoked: " << stand_in_request("POST", "/_test/revoke-tokens") << "\n";
  const std::string again = "connected to the shop again";
  out << "status revoked: "
      << status_label_when([&](const std::string& l) { return l.find(again) != std::string::npos; }, 90) << "\n";
  step(view, "window says",
       "await until(() => !$('server-box').hidden, 60000);"
       "return $('server-line').textContent + '|reconnect shown=' + !$('reconnect').hidden;");
  spin_until([&] { return notices_with(again) > 0; }, 30000);
  spin_until([] { return false; }, 6000);  // the watcher reads the file again meanwhile
  out << "revoked notices: " << notices_with(again) << "\n";
  for (const Notice& n : notices) {
    if (n.body.find(again) == std::string::npos) continue;
    std::string body = n.body;
    for (char& c : body) if (c == '\n') c = '|';
    out << "revoked notice: " << n.summary << "|" << body << "\n";
  }
  step(view, "reconnect clicked",
       "$('reconnect').click(); return 'form=' + !$('pair-form').hidden + ' setup=' + $('setup').open"
       " + ' focus=' + document.activeElement.id;");
}

void activate_cb(GtkApplication* app, gpointer) {
  shell.app = app;
  g_application_hold(G_APPLICATION(app));
  first_run_prompt(&shell);
  if (mode == "prompt") {
    // Only whether the prompt opened the window (it does so at once).
    out << "window opened: " << (find_window(&shell, "printer") ? "yes" : "no") << "\n";
  } else if (mode == "remove") {
    remove(main_window());
  } else if (mode == "soak") {
    soak(app);
  } else if (mode == "late") {
    late_result(app);
  } else if (mode == "outcomes") {
    outcomes(app);
  } else if (mode == "usb") {
    usb(app);
  } else if (mode == "revoked") {
    revoked(app);
  } else if (mode == "find") {
    find(app);
  } else {
    walk(app);
  }
  g_autofree char* marker =
      g_build_filename(g_get_user_data_dir(), "in.orvane.kassora", "printer_setup_shown", nullptr);
  out << "marker: " << (g_file_test(marker, G_FILE_TEST_EXISTS) ? "yes" : "no") << "\n";
  out.close();
  g_application_release(G_APPLICATION(app));
  g_application_quit(G_APPLICATION(app));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT RESOURCE_DIR prompt|missing|unreachable|remove|soak|late|flow|outcomes|usb|find|revoked [PRINTER_ADDRESS]\n", argv[0]);
    return 2;
  }
  out.open(argv[1]);
  init_shell_state(&shell, shell_settings(), argv[2]);
  mode = argv[3];
  if (argc > 4) printer_address = argv[4];
  GtkApplication* app = gtk_application_new("in.orvane.kassora.printerprobe", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate_cb), nullptr);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  end_shell_state(&shell);
  g_object_unref(app);
  return status;
}
