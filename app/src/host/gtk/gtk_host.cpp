// The GTK 3 + WebKitGTK 4.1 host. Only the main thread touches GTK and
// WebKit: workers reach the window solely through post_to_main(), which puts
// every reply and event on the GLib main loop through one path at one
// priority, so they reach the page in the order they were produced.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "data_paths.hpp"
#include "glib_handles.hpp"
#include "gtk_dialogs.hpp"
#include "gtk_menu.hpp"
#include "host.hpp"
#include "page_interface_js.hpp"

namespace lab_plv_desktop::host {
namespace {

using gtk::GBytesPtr;
using gtk::GCharPtr;
using gtk::GObjectPtr;
using nlohmann::json;

// The one window and its web view; lives on the main thread for the whole run.
struct Window {
  GtkWidget* window = nullptr;     // owned by GTK once shown
  WebKitWebView* view = nullptr;   // owned by the window
};

// Queues `fn` to run on the main loop, after everything queued before it.
void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The one place that hands messages to the page. `message` is JSON text.
void deliver_to_page(const std::shared_ptr<Window>& window, std::string message) {
  post_to_main([window, message = std::move(message)] {
    if (!window->view) return;  // the window is gone; nobody is waiting
    std::string script = "window.__PARLEVO_DELIVER__(" + message + ");";
    webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

class WindowEventSink final : public EventSink {
 public:
  explicit WindowEventSink(std::shared_ptr<Window> window) : window_(std::move(window)) {}

  void emit(std::string_view event, std::string payload_json) override {
    std::string message = R"({"kind":"event","event":)" + json(std::string(event)).dump() +
                          R"(,"payload":)" + payload_json + "}";
    deliver_to_page(window_, std::move(message));
  }

 private:
  std::shared_ptr<Window> window_;
};

struct HostState {
  const HostOptions* options = nullptr;
  HostHandlers handlers;
  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::unique_ptr<AppHandle> handle;
  std::string bridge_token;
  gtk::MenuContext menu;
  GtkWidget* menu_bar = nullptr;
};

bool is_private_address(std::string_view uri) {
  const std::string prefix = std::string(page_origin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

// The page interface with this run's bridge token in place.
std::string page_interface_script(const std::string& token) {
  std::string script = page_interface_js;
  const std::string placeholder = "__PARLEVO_BRIDGE_TOKEN__";
  script.replace(script.find(placeholder), placeholder.size(), token);
  return script;
}

// The window stays on the private origin: navigation elsewhere is refused, and
// new-window links or window.open() to http(s) addresses go to the default
// browser (after the opener's check) instead of opening a window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Frames the page writes itself (about:blank, srcdoc) load nothing from elsewhere.
  if (is_private_address(uri) || uri == "about:blank" || uri == "about:srcdoc") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Test builds only: the menu bar's labels, for checks that cannot see GTK.
nlohmann::json describe_menu(GtkWidget* menu_shell) {
  nlohmann::json items = nlohmann::json::array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
  for (GList* child = children; child; child = child->next) {
    GtkWidget* item = GTK_WIDGET(child->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      items.push_back("-");
      continue;
    }
    std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    label.erase(std::remove(label.begin(), label.end(), '_'), label.end());
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      items.push_back({{"label", label}, {"items", describe_menu(submenu)}});
    } else {
      items.push_back(label);
    }
  }
  g_list_free(children);
  return items;
}

GtkWidget* on_create_window(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri) gtk::open_in_default_browser(uri);
  return nullptr;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // Everything after "parlevo://localhost" is the target; any other host is not ours.
  std::string_view origin = page_origin;
  std::string_view target = uri.substr(0, origin.size()) == origin ? uri.substr(origin.size()) : "";
  PageResponse response = (target.empty() || target.front() == '/' || target.front() == '?' ||
                           target.front() == '#')
                              ? serve_page_request(state->options->assets, target)
                              : PageResponse{404, "text/plain; charset=utf-8", "not found"};

  auto* body = new std::string(std::move(response.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(page_origin).c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// A request from the page: {"token": "...", "id": n, "cmd": "...", "args": {...}}.
// Only the top frame at the private origin holds the token; anything else is
// dropped unanswered (there is no way to answer another frame anyway).
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  if (!state->window->view) return;
  const char* page = webkit_web_view_get_uri(state->window->view);
  if (!page || !is_private_address(page)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  json message = json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("token") || message["token"] != state->bridge_token ||
      !message.contains("id") || !message["id"].is_number_integer() || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    return;
  }
  const auto id = message["id"].get<std::int64_t>();
  Request request;
  request.command = std::move(message["cmd"].get_ref<std::string&>());
  request.args = message.contains("args") ? std::move(message["args"]) : json::object();
  request.reply = [window = state->window, id](Reply reply) {
    std::string text = R"({"kind":"reply","id":)" + std::to_string(id) + R"(,"ok":)" +
                       (reply.ok ? "true" : "false") + R"(,"value":)" + reply.json_text + "}";
    deliver_to_page(window, std::move(text));
  };
  if (gtk::dispatch_window_operation(GTK_WINDOW(state->window->window), *state->options->file_scope, request)) return;
  if (state->options->automation && request.command == "host:automation.menu") {
    request.reply(Reply::success(describe_menu(state->menu_bar)));
    return;
  }
  state->handlers.command(*state->handle, std::move(request));
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<HostState*>(data)->window->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->options->product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), state);
}

WebKitWebView* create_view(HostState& state) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, std::string(page_scheme).c_str(), on_page_request, &state,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(page_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(page_scheme).c_str());
  if (state.options->automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &state);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-received::parlevo", G_CALLBACK(on_script_message), &state);
  webkit_user_content_manager_register_script_message_handler(content.get(), "parlevo");
  WebKitUserScript* script =
      webkit_user_script_new(page_interface_script(state.bridge_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content.get(), "is-controlled-by-automation",
                                      state.options->automation ? TRUE : FALSE, nullptr));
}

// The running host, for the questions asked from worker threads.
std::atomic<HostState*> running_host{nullptr};

}  // namespace

bool ask_yes_no(const std::string& title, const std::string& message) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  post_to_main([answer, title, message] {
    HostState* state = running_host.load();
    if (!state || !state->window->window) {
      answer->set_value(false);
      return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(state->window->window),
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* pending = new std::shared_ptr<std::promise<bool>>(answer);
    // "response" comes once: a button, Escape, or the dialog destroyed with its parent.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<std::shared_ptr<std::promise<bool>>> answer(
                           static_cast<std::shared_ptr<std::promise<bool>>*>(data));
                       (*answer)->set_value(response == GTK_RESPONSE_YES);
                       g_signal_handlers_disconnect_by_data(dialog, data);
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     pending);
    gtk_widget_show(dialog);
  });
  // Without a running loop the question is never shown: the host is gone.
  return answered.get();
}

std::string host_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

int run(const HostOptions& options, HostHandlers handlers) {
  GError* init_error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &init_error)) {
    gtk::GErrorPtr owned(init_error);
    std::fprintf(stderr, "error while running the application: %s\n",
                 owned ? owned->message : "cannot open the display");
    return EXIT_FAILURE;
  }

  HostState state;
  state.options = &options;
  state.handlers = std::move(handlers);
  state.handle = std::make_unique<AppHandle>(options.identifier,
                                             std::make_shared<WindowEventSink>(state.window));
  state.bridge_token = new_uuid_v4();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, options.window.label.c_str());
  gtk_window_set_default_icon_name("parlevo");
  gtk_window_set_title(GTK_WINDOW(window), options.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.window.width, options.window.height);
  gtk_window_set_resizable(GTK_WINDOW(window), options.window.resizable);
  WebKitWebView* view = create_view(state);
  state.window->window = window;
  state.window->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(view, "create", G_CALLBACK(on_create_window), &state);

  state.menu = gtk::MenuContext{GTK_WINDOW(window), view, options.product_name, options.version, options.description};
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  state.menu_bar = gtk::build_menu_bar(state.menu);
  gtk_box_pack_start(GTK_BOX(layout), state.menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);

  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* state = static_cast<HostState*>(data);
                     state->window->view = nullptr;
                     state->window->window = nullptr;
                     gtk_main_quit();
                   }),
                   &state);
  // WebDriver ends its session by closing the view.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* state = static_cast<HostState*>(data);
                     if (state->window->window) gtk_widget_destroy(state->window->window);
                   }),
                   &state);

  std::string entry = std::string(page_origin) + "/index.html";
  webkit_web_view_load_uri(view, entry.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  // The page's requests are handled only once the loop runs, so nothing can
  // reach a command before the set-up hook has finished.
  if (state.handlers.setup && !state.handlers.setup(*state.handle)) return EXIT_FAILURE;
  running_host = &state;
  if (state.handlers.started) state.handlers.started(*state.handle);

  gtk_main();
  running_host = nullptr;
  if (state.handlers.shutdown) state.handlers.shutdown();
  return EXIT_SUCCESS;
}

}  // namespace lab_plv_desktop::host
