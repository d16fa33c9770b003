// Drives the shell's own webviews (embedded-page server, bridge and window
// rules) on a real display and writes what they saw, one "name: value" line
// each, to the file named by its argument. Used by the frame's GUI tests.

#include <cstdio>
#include <fstream>
#include <string>

#include "settings.h"
#include "shell_state.h"
#include "webview.h"
#include "window_registry.h"

namespace {

std::ofstream out;

void spin_until(const bool& done, int limit_ms = 30000) {
  gint64 deadline = g_get_monotonic_time() + limit_ms * 1000;
  while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
}

struct Load {
  bool done = false;
};

void load_and_wait(WebKitWebView* view, const char* uri) {
  Load load;
  gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                 if (event == WEBKIT_LOAD_FINISHED) static_cast<Load*>(data)->done = true;
                               }),
                               &load);
  webkit_web_view_load_uri(view, uri);
  spin_until(load.done);
  g_signal_handler_disconnect(view, id);
}

void report_response(WebKitWebView* view, const std::string& name) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  if (!response) {
    out << name << " status: none\n";
    return;
  }
  // Custom-scheme answers do not expose their headers here; the policy is
  // read back from the engine instead (kPolicyProbe).
  out << name << " status: " << webkit_uri_response_get_status_code(response) << "\n"
      << name << " type: " << (webkit_uri_response_get_mime_type(response) ?: "") << "\n";
}

struct Call {
  bool done = false;
  std::string answer;
};

std::string run_async(WebKitWebView* view, const std::string& body, const char* world = nullptr);

// Calls the page's bridge function and writes "call <label> <name>: ok:<json>" or "...: err:<text>".
void call(WebKitWebView* view, const std::string& label, const std::string& name, const char* command,
          const char* args_json) {
  std::string body = std::string("return await window.__KASSORA_INVOKE(") + "'" + command + "', " + args_json +
                     ").then(function (v) { return 'ok:' + JSON.stringify(v); }, "
                     "function (e) { return 'err:' + (typeof e === 'string' ? e : 'not a string: ' + e); });";
  out << "call " << label << " " << name << ": " << run_async(view, body) << "\n";
  out.flush();
}

// Runs `body` as an async function in the page's world; its result as text.
std::string run_async(WebKitWebView* view, const std::string& body, const char* world) {
  Call result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          call->answer = text;
          g_free(text);
          g_object_unref(value);
        } else {
          call->answer = std::string("script failed: ") + error->message;
          g_error_free(error);
        }
        call->done = true;
      },
      &result);
  spin_until(result.done);
  return result.done ? result.answer : "no answer";
}

// The policy the page is held to, as the engine reports it when an inline script is refused.
const char kPolicyProbe[] = R"JS(
return await new Promise(function (resolve) {
  document.addEventListener('securitypolicyviolation', function (e) { resolve(e.originalPolicy); });
  var s = document.createElement('script');
  s.textContent = 'window.__inlineRan = true;';
  document.documentElement.appendChild(s);
  setTimeout(function () { resolve(window.__inlineRan ? 'inline script ran' : 'no report'); }, 5000);
});
)JS";

GtkWidget* window_with(ShellState* shell, const char* label, WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  register_window(shell, label, GTK_WINDOW(window), view);
  gtk_widget_show_all(window);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  out.open(argv[1]);
  ShellState shell;
  init_shell_state(&shell, shell_settings(), "");

  // The printer window showing an embedded page.
  WebKitWebView* printer = create_webview(&shell, "printer");
  window_with(&shell, "printer", printer);
  load_and_wait(printer, "kassora://localhost/index.html?from=probe#top");
  report_response(printer, "index");
  out << "index policy: " << run_async(printer, kPolicyProbe) << "\n";
  out << "index uri: " << webkit_web_view_get_uri(printer) << "\n";
  call(printer, "printer", "foo", "printer_foo", "{}");
  call(printer, "printer", "case", "Printer_Status", "{}");
  call(printer, "printer", "pair-missing", "printer_pair", "{user: 'admin', password: 'pw'}");
  call(printer, "printer", "paper-string", "printer_add", "{kind: 'lan', target: '127.0.0.1', paper: '80'}");
  call(printer, "printer", "status", "printer_status", "{}");
  // Arguments as a hostile page may send them: a lone surrogate, deep nesting.
  call(printer, "printer", "surrogate", "printer_add", "{kind: 'lan', target: '127.0.0.1\\ud800', paper: 80}");
  call(printer, "printer", "deep", "printer_status", "{a: JSON.parse('['.repeat(40) + ']'.repeat(40))}");
  // A message without the bridge key, posted where only the relay can post.
  out << "wrong key: "
      << run_async(printer,
                   "var answer = window.webkit.messageHandlers.kassoraBridge.postMessage(JSON.stringify("
                   "{cmd: 'printer_close', args: {}, origin: 'kassora://localhost', key: 'not-the-key'}))"
                   ".then(function (v) { return 'answered: ' + v; }, function (e) { return 'rejected: ' + e; });"
                   "var quiet = new Promise(function (resolve) { setTimeout(function () { resolve('no answer'); }, 30000); });"
                   "return await Promise.race([answer, quiet]);",
                   "kassora-bridge")
      << "\n";
  out << "window after wrong key: " << (find_window(&shell, "printer") ? "open" : "closed") << "\n";

  // Web pages never load in the printer window.
  load_and_wait(printer, "kassora://localhost/printer.js");
  report_response(printer, "script");
  out << "script policy: " << run_async(printer, kPolicyProbe) << "\n";
  load_and_wait(printer, "kassora://localhost/logo.svg");
  report_response(printer, "logo");
  webkit_web_view_load_uri(printer, "http://127.0.0.1:8787/probe-outside");
  load_and_wait(printer, "kassora://localhost/app.css");
  out << "after web uri: " << webkit_web_view_get_uri(printer) << "\n";

  // printer_close closes the calling window.
  load_and_wait(printer, "kassora://localhost/index.html");
  call(printer, "printer", "close", "printer_close", "{}");
  bool gone = false;
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (find_window(&shell, "printer") && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  gone = find_window(&shell, "printer") == nullptr;
  out << "printer window closed: " << (gone ? "yes" : "no") << "\n";

  // An embedded page shown in another window gets nothing.
  WebKitWebView* main_view = create_webview(&shell, "main");
  window_with(&shell, "main", main_view);
  load_and_wait(main_view, "kassora://localhost/offline.html");
  call(main_view, "main", "status", "printer_status", "{}");
  out.close();
  end_shell_state(&shell);
  return 0;
}
