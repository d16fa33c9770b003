// The offline page's script in JavaScriptCore against a small fake of the page:
// which variant a reason picks, and whether the page keeps retrying by itself.

#include <jsc/jsc.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

// The page's elements by id, the timers and listeners it arms, and where it goes.
constexpr const char* kFakePage = R"JS(
var __timers = [], __listeners = [], __went = [];
function setTimeout(fn, ms) { __timers.push(ms); }
var window = { addEventListener: function (type) { __listeners.push(type); } };
function Elem(text) { this.textContent = text; this.hidden = false; this.handlers = []; }
Elem.prototype.addEventListener = function (type, fn) { this.handlers.push(fn); };
var __elems = {
  heading: new Elem("No internet connection"), text: new Elem("offline text"), hindi: new Elem("offline hindi"),
  retry: new Elem("Retry"), auto: new Elem("We will also try again automatically.")
};
var document = { title: "Tillwise - No internet", getElementById: function (id) { return __elems[id]; } };
function URLSearchParams(search) {
  var m = /[?&]reason=([^&]*)/.exec(search);
  this.get = function () { return m ? decodeURIComponent(m[1]) : null; };
}
)JS";

std::string run_page(const std::string& search, const std::string& then) {
  std::ifstream in(KASSORA_PAGES_DIR "/offline.js");
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  JSCContext* context = jsc_context_new();
  std::string code = std::string(kFakePage) + "var location = {search: '" + search +
                     "', replace: function (u) { __went.push(u); }};\n" + script + "\n" + then;
  JSCValue* value = jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
  if (JSCException* exception = jsc_context_get_exception(context))
    ADD_FAILURE() << "script error: " << jsc_exception_get_message(exception);
  char* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  g_object_unref(value);
  g_object_unref(context);
  return result;
}

const char* kState =
    "[document.title, __elems.heading.textContent, __elems.retry.textContent, __elems.auto.hidden,"
    " __timers.join(','), __listeners.join(',')].join(' | ')";

TEST(OfflinePageScript, EachReasonPicksItsVariant) {
  const struct {
    const char* search;
    const char* state;
  } cases[] = {
      // Offline: the page's own texts, retrying after 20 s and when the system is online again.
      {"", "Tillwise - No internet | No internet connection | Retry | false | 20000 | online"},
      {"?reason=crashed",
       "Tillwise - Page stopped working | This page stopped working | Reload | true |  | "},
      // The network is up and the server does not answer: its own texts, retrying as the offline page does.
      {"?reason=server", "Tillwise - Server not answering | The Tillwise server is not answering | Retry | false | 20000 | online"},
      // A reason the page does not know, or a name every object has, is the offline page.
      {"?reason=nonsense", "Tillwise - No internet | No internet connection | Retry | false | 20000 | online"},
      {"?reason=toString", "Tillwise - No internet | No internet connection | Retry | false | 20000 | online"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_page(c.search, kState), c.state) << c.search;
}

TEST(OfflinePageScript, ReloadOfTheStoppedPageGoesToTheAppWithoutHistory) {
  EXPECT_EQ(run_page("?reason=crashed", "__elems.retry.handlers[0](); __went.join(',')"), "@KASSORA_V_APP_URL@");
}

}  // namespace
