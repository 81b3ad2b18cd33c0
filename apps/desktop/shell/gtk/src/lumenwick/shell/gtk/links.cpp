// The links that leave the pages: which clicks open the default browser, no second view, and
// no document of anywhere else in a view's main frame.

#include "lumenwick/platform/opener.h"

#include "shell_impl.h"

namespace lumenwick::shell::gtk {

namespace {

bool for_the_browser(std::string_view uri) {
  const auto scheme = platform::url_scheme(uri);
  return scheme &&
         (*scheme == "http" || *scheme == "https" || *scheme == "mailto" || *scheme == "tel");
}

bool of_our_scheme(const gchar* uri) {
  if (uri == nullptr) return false;
  const auto scheme = platform::url_scheme(uri);
  return scheme && *scheme == kScheme;
}

// A view's main frame shows our own scheme's documents only, and a frame inside a page never
// shows one of ours (it would share the page's origin, and so everything of the page).
gboolean decide_response(WebKitResponsePolicyDecision* decision) {
  const bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  const gchar* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (main_frame == of_our_scheme(uri)) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

}  // namespace

// A primary click without Alt, Meta or Super on a link that opens a new window (target "_blank"),
// or that is held with Control or Shift, leaves for the default browser when its scheme is
// http, https, mailto or tel; so does a person's plain click on such a link that would take the
// page itself elsewhere. No request makes a second view: other new windows are refused.
gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* w = static_cast<Window*>(data);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const guint modifiers = webkit_navigation_action_get_modifiers(action) |
                          (w->click_state & (GDK_SUPER_MASK | GDK_MOD4_MASK));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool away = !of_our_scheme(uri) && webkit_navigation_action_is_user_gesture(action);
  const bool leaves =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_PRIMARY &&
      (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK)) == 0 &&
      (new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 || away);
  if (leaves && uri != nullptr && for_the_browser(uri)) {
    webkit_policy_decision_ignore(decision);
    // A link the opener cannot hand on is dropped, as a click that led nowhere.
    if (const auto& opener = w->shell->options.opener) {
      try {
        (void)opener->open_url(uri);
      } catch (...) {
      }
    }
    return TRUE;
  }
  if (!new_window) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean Shell::Impl::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  static_cast<Window*>(data)->click_state = event->state;
  return FALSE;
}

}  // namespace lumenwick::shell::gtk
