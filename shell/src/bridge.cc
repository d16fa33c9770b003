// The command bridge: page-side call function, the relay in a private script
// world, and the native handler that checks and runs each call.
//
// A page's main world never sees the message handler. It dispatches a DOM
// event; the relay, injected into the top frame in the private world, adds the
// document's real origin and the bridge key and posts it to the handler. The
// handler trusts the origin only when it equals the origin of the page the
// view committed, so a page still loading or an iframe cannot pass for another.

#include "bridge.h"

#include <cstdio>
#include <optional>

#include "bridge_call.h"
#include "bridge_commands.h"
#include "committed_page.h"
#include "identity.h"
#include "navigation_policy.h"
#include "page_scripts.h"
#include "script_literal.h"
#include "ui_thread.h"
#include "window_registry.h"

namespace {

constexpr const char kWorld[] = "kassora-bridge";
constexpr const char kHandler[] = "kassoraBridge";

// What the message handler of one window's content manager works with.
struct BridgeWindow {
  ShellState* state;
  std::string label;
  BridgeServices services;
};

// Page side: offers window.__KASSORA_INVOKE(command, args) -> Promise.
const char kPageScript[] = R"JS((function () {
  if (window.__KASSORA_INVOKE) return;
  var next = 0;
  var pending = new Map();
  document.addEventListener('kassora-bridge-reply', function (event) {
    var reply;
    try { reply = JSON.parse(String(event.detail)); } catch (e) { return; }
    var entry = reply && pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (!reply.ok) { entry.reject(String(reply.error)); return; }
    var value;
    try { value = JSON.parse(reply.json); } catch (e) { entry.reject(String(e)); return; }
    entry.resolve(value);
  });
  Object.defineProperty(window, '__KASSORA_INVOKE', {
    value: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = ++next;
        var detail;
        try {
          detail = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) { reject(String(e)); return; }
        pending.set(id, { resolve: resolve, reject: reject });
        document.dispatchEvent(new CustomEvent('kassora-bridge-call', { detail: detail }));
      });
    }
  });
})();
)JS";

// Private world: stamps origin, key, this document's token and a call number,
// forwards, and hands the answer back. Answers known at once come as the
// handler's reply; results of background commands come later through
// __kassoraBridgeDeliver, which the shell calls in this world.
std::string relay_script(const std::string& bridge_key) {
  return std::string(R"JS((function () {
  var key = )JS") + script_string_literal(bridge_key) + R"JS(;
  var handler = window.webkit.messageHandlers.)JS" + kHandler + R"JS(;
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var token = Array.prototype.map.call(words, function (w) { return w.toString(16); }).join('-');
  var waiting = new Map();
  var next = 0;
  function answer(reply) {
    document.dispatchEvent(new CustomEvent('kassora-bridge-reply', { detail: JSON.stringify(reply) }));
  }
  function settle(call, reply) {
    if (!waiting.has(call)) return false;
    reply.id = waiting.get(call);
    waiting.delete(call);
    answer(reply);
    return true;
  }
  Object.defineProperty(window, '__kassoraBridgeDeliver', {
    value: function (doc, call, outcome, text) {
      if (doc !== token) return false;
      return settle(Number(call), outcome === 'ok' ? { ok: true, json: text } : { ok: false, error: text });
    }
  });
  document.addEventListener('kassora-bridge-call', function (event) {
    var request;
    try { request = JSON.parse(String(event.detail)); } catch (e) { return; }
    if (!request || typeof request.id !== 'number') return;
    var call = ++next;
    waiting.set(call, request.id);
    var message;
    try {
      message = JSON.stringify({ cmd: String(request.cmd), args: request.args, origin: location.origin, key: key,
                                 doc: token, call: call });
    } catch (e) { settle(call, { ok: false, error: String(e) }); return; }
    handler.postMessage(message).then(function (json) {
      if (typeof json === 'string') settle(call, { ok: true, json: json });
    }, function (error) {
      settle(call, { ok: false, error: String(error && error.message !== undefined ? error.message : error) });
    });
  });
})();
)JS";
}

// A reply value may only be made in the message's own context and during the
// handler's call: WebKit serialises it in a shared context that it drops and
// remakes on an idle timer, and a value from any other context (or from a
// context since dropped) leaves a dangling string in its tables.
void reply_json(WebKitScriptMessageReply* reply, JSCValue* message, const char* json) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), json);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A background command on its way; its result goes to the calling document.
struct PendingCall {
  BridgeCall call;
  CommandContext context;
  GWeakRef view;          // the calling view, which may close meanwhile
  std::string document;   // the calling document's token
  int64_t number = 0;     // the call's number within that document
  std::optional<CommandOutcome> outcome;  // set by the worker
};

void command_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* pending = static_cast<PendingCall*>(data);
  pending->outcome = pending->call.command->run(pending->call, pending->context);
  g_task_return_boolean(task, TRUE);
}

// A result that cannot be delivered (the page is gone, or a fault) is worth a line.
void delivered_cb(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "bridge: cannot deliver a result: %s\n", error->message);
    g_error_free(error);
  }
}

// Runs the relay's delivery function in the page's private world, with the
// result as arguments: the relay settles the call only when the page showing
// is still the document that made it.
void command_done(GObject*, GAsyncResult* result, gpointer) {
  auto* pending = static_cast<PendingCall*>(g_task_get_task_data(G_TASK(result)));
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&pending->view));
  if (!view) return;
  const CommandOutcome& outcome = *pending->outcome;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Arguments go as texts: WebKit refuses some other variant types (booleans).
  g_variant_dict_insert(&args, "doc", "s", pending->document.c_str());
  g_variant_dict_insert(&args, "call", "s", std::to_string(pending->number).c_str());
  g_variant_dict_insert(&args, "outcome", "s", outcome.ok() ? "ok" : "error");
  g_variant_dict_insert(&args, "text", "s", (outcome.ok() ? outcome.value() : outcome.error()).c_str());
  webkit_web_view_call_async_javascript_function(
      view, "return typeof __kassoraBridgeDeliver === 'function' && __kassoraBridgeDeliver(doc, call, outcome, text);", -1,
      g_variant_dict_end(&args), kWorld, nullptr, nullptr, delivered_cb, nullptr);
  g_object_unref(view);
}

// The reply is not kept: WebKit settles the relay's message with no value,
// and the result follows through command_done.
// A command's worker thread is GLib's, not joined at shutdown: it reaches the
// state only through the UI thread, which runs no more once the state is gone.
CommandContext background_context(ShellState* state, const BridgeServices& services) {
  std::function<void()> status_changed;
  if (services.refresh_status) status_changed = [refresh = services.refresh_status] { run_on_ui_thread(refresh); };
  return CommandContext{state->agent, std::move(status_changed), {}, services.save_support_report,
                        &state->address_check};
}

void start_command_task(const BridgeWindow& window, BridgeCall call, WebKitWebView* view,
                        const BridgeMessage& message) {
  auto* pending = new PendingCall{std::move(call), background_context(window.state, window.services), {},
                                  message.document, message.call, {}};
  g_weak_ref_init(&pending->view, view);
  GTask* task = g_task_new(nullptr, nullptr, command_done, nullptr);
  g_task_set_task_data(task, pending, [](gpointer data) {
    auto* p = static_cast<PendingCall*>(data);
    g_weak_ref_clear(&p->view);
    delete p;
  });
  g_task_run_in_thread(task, command_thread);
  g_object_unref(task);
}

CommandOutcome close_calling_window(ShellState* state, WebKitWebView* view, const char* label) {
  GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (!toplevel || !GTK_IS_WINDOW(toplevel) || find_webview(state, label) != view ||
      GTK_WINDOW(toplevel) != find_window(state, label)) {
    return Error{"printer_close: the calling webview is not the only webview of its window"};
  }
  gtk_window_close(GTK_WINDOW(toplevel));
  return std::string("null");
}

// Commands whose body needs the window run here, during the handler's call.
void run_on_ui(const BridgeWindow& window, const BridgeCall& call, WebKitWebView* view,
               WebKitScriptMessageReply* reply, JSCValue* message) {
  CommandContext context{window.state->agent, window.services.refresh_status,
                         [&] { return close_calling_window(window.state, view, window.label.c_str()); }};
  CommandOutcome outcome = call.command->run(call, context);
  if (outcome.ok())
    reply_json(reply, message, outcome.value().c_str());
  else
    webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
}

gboolean script_message_cb(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<BridgeWindow*>(data);
  ShellState* state = window->state;
  const char* label = window->label.c_str();
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::optional<BridgeMessage> message = text ? parse_bridge_message(text) : std::nullopt;
  g_free(text);
  if (!message || message->key != state->bridge_key) {
    // Not from our relay: no command runs and nothing is answered. The reply
    // is not kept, so WebKit settles the sender's message with no value.
    std::fprintf(stderr, "bridge: dropped a call without the bridge key in window %s\n", label);
    return TRUE;
  }
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(ucm), "kassora-view"));
  std::optional<std::string> committed = view ? url_origin(committed_uri(view)) : std::nullopt;
  bool embedded = committed && *committed == kEmbeddedOrigin && message->origin == kEmbeddedOrigin;
  Result<BridgeCall> call = admit_call(label, embedded, *message);
  if (!call.ok()) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return TRUE;
  }
  if (call.value().command->thread == CommandThread::Ui)
    run_on_ui(*window, call.value(), view, reply, value);
  else if (view)
    start_command_task(*window, std::move(call).value(), view, *message);
  return TRUE;
}

}  // namespace

void install_bridge(ShellState* state, WebKitUserContentManager* ucm, WebKitWebView* view, const char* label,
                    BridgeServices services) {
  // The view owns its manager, so the manager never outlives the pointer it keeps.
  g_object_set_data(G_OBJECT(ucm), "kassora-view", view);
  g_object_weak_ref(
      G_OBJECT(view), [](gpointer manager, GObject*) { g_object_set_data(G_OBJECT(manager), "kassora-view", nullptr); },
      ucm);
  std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(script_message_cb), new BridgeWindow{state, label, std::move(services)},
                        [](gpointer data, GClosure*) { delete static_cast<BridgeWindow*>(data); }, GConnectFlags(0));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, kWorld)) {
    std::fprintf(stderr, "bridge: cannot register the message handler\n");
    std::abort();
  }
  add_page_script(ucm, relay_script(state->bridge_key), kWorld);
  add_page_script(ucm, kPageScript, nullptr);
}
