// The command bridge: page-side call function, the relay in a private script
// world, and the native handler that checks and runs each call.
//
// A page's main world never sees the message handler. It dispatches a DOM
// event; the relay, injected into the top frame in the private world, adds the
// document's real origin and the bridge key and posts it to the handler. The
// handler trusts the origin only when it equals the origin of the page the
// view committed, so a page still loading or an iframe cannot pass for another.

#include <cstdio>
#include <vector>

#include "bridge_call.h"
#include "frame.h"
#include "navigation_policy.h"
#include "printer_commands.h"
#include "printer_window.h"
#include "shell.h"

namespace {

constexpr const char kWorld[] = "kassora-bridge";
constexpr const char kHandler[] = "kassoraBridge";

std::string bridge_key;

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

// Private world: stamps origin and key, forwards, and hands the answer back.
std::string relay_script() {
  return std::string(R"JS((function () {
  var key = )JS") + "\"" + bridge_key + "\"" + R"JS(;
  var handler = window.webkit.messageHandlers.)JS" + kHandler + R"JS(;
  function answer(reply) {
    document.dispatchEvent(new CustomEvent('kassora-bridge-reply', { detail: JSON.stringify(reply) }));
  }
  document.addEventListener('kassora-bridge-call', function (event) {
    var request;
    try { request = JSON.parse(String(event.detail)); } catch (e) { return; }
    if (!request || typeof request.id !== 'number') return;
    var id = request.id;
    var message = JSON.stringify({ cmd: String(request.cmd), args: request.args, origin: location.origin, key: key });
    handler.postMessage(message).then(function (json) {
      if (typeof json === 'string') answer({ id: id, ok: true, json: json });
    }, function (error) {
      answer({ id: id, ok: false, error: String(error && error.message !== undefined ? error.message : error) });
    });
  });
})();
)JS";
}

void reply_json(WebKitScriptMessageReply* reply, const std::string& json) {
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_value_new_string(context, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  g_object_unref(context);
}

CommandOutcome run_blocking(const PrinterCall& call) {
  if (call.command == "printer_status") return printer_status();
  if (call.command == "printer_list") return printer_list();
  if (call.command == "printer_pair") return printer_pair(call.user, call.password, call.station);
  if (call.command == "printer_add") return printer_add(call.kind, call.target, call.paper);
  if (call.command == "printer_restart") return printer_restart();
  return printer_test();
}

struct PendingCall {
  PrinterCall call;
  WebKitScriptMessageReply* reply;
  CommandOutcome outcome;
};

void command_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* pending = static_cast<PendingCall*>(data);
  pending->outcome = run_blocking(pending->call);
  g_task_return_boolean(task, TRUE);
}

void command_done(GObject*, GAsyncResult* result, gpointer) {
  auto* pending = static_cast<PendingCall*>(g_task_get_task_data(G_TASK(result)));
  if (pending->outcome.ok)
    reply_json(pending->reply, pending->outcome.json);
  else
    webkit_script_message_reply_return_error_message(pending->reply, pending->outcome.error.c_str());
}

void start_command_task(PrinterCall call, WebKitScriptMessageReply* reply) {
  auto* pending = new PendingCall{std::move(call), webkit_script_message_reply_ref(reply), {}};
  GTask* task = g_task_new(nullptr, nullptr, command_done, nullptr);
  g_task_set_task_data(task, pending, [](gpointer data) {
    auto* p = static_cast<PendingCall*>(data);
    webkit_script_message_reply_unref(p->reply);
    delete p;
  });
  g_task_run_in_thread(task, command_thread);
  g_object_unref(task);
}

void close_calling_window(WebKitWebView* view, const char* label, WebKitScriptMessageReply* reply) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(toplevel) || find_webview(label) != view ||
      GTK_WINDOW(toplevel) != find_window(label)) {
    webkit_script_message_reply_return_error_message(
        reply, "printer_close: the calling webview is not the only webview of its window");
    return;
  }
  printer_close(GTK_WINDOW(toplevel));
  reply_json(reply, "null");
}

gboolean script_message_cb(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer label_data) {
  const char* label = static_cast<const char*>(label_data);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::optional<BridgeMessage> message = text ? parse_bridge_message(text) : std::nullopt;
  g_free(text);
  if (!message || message->key != bridge_key) {
    // Not from our relay: no command runs and the sender gets no answer. A
    // released reply would settle the sender's promise, so it is kept unanswered.
    std::fprintf(stderr, "bridge: dropped a call without the bridge key in window %s\n", label);
    static std::vector<WebKitScriptMessageReply*> unanswered;
    unanswered.push_back(webkit_script_message_reply_ref(reply));
    return TRUE;
  }
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(ucm), "kassora-view"));
  std::optional<std::string> committed = view ? url_origin(committed_uri(view)) : std::nullopt;
  bool embedded = committed && *committed == kEmbeddedOrigin && message->origin == kEmbeddedOrigin;
  if (!command_allowed(label, embedded, message->command)) {
    webkit_script_message_reply_return_error_message(reply, acl_refusal(message->command).c_str());
    return TRUE;
  }
  DecodedCall decoded = decode_call(message->command, message->args);
  if (!decoded.ok) {
    webkit_script_message_reply_return_error_message(reply, decoded.error.c_str());
    return TRUE;
  }
  if (decoded.call.command == "printer_close")
    close_calling_window(view, label, reply);
  else
    start_command_task(std::move(decoded.call), reply);
  return TRUE;
}

void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

void set_bridge_key(const std::string& key) { bridge_key = key; }

void install_bridge(WebKitUserContentManager* ucm, WebKitWebView* view, const char* label) {
  if (bridge_key.empty()) bridge_key = draw_bridge_key();
  // The view owns its manager, so the manager never outlives the pointer it keeps.
  g_object_set_data(G_OBJECT(ucm), "kassora-view", view);
  g_object_weak_ref(
      G_OBJECT(view), [](gpointer manager, GObject*) { g_object_set_data(G_OBJECT(manager), "kassora-view", nullptr); },
      ucm);
  std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(script_message_cb), g_strdup(label),
                        [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, kWorld)) {
    std::fprintf(stderr, "bridge: cannot register the message handler\n");
    std::abort();
  }
  add_script(ucm, relay_script(), kWorld);
  add_script(ucm, kPageScript, nullptr);
}
