// The links that leave the pages: which clicks open the default browser, and no second view.

#include "lumenwick/platform/opener.h"

#include "shell_impl.h"

namespace lumenwick::shell::gtk {

namespace {

bool for_the_browser(std::string_view uri) {
  const auto scheme = platform::url_scheme(uri);
  return scheme &&
         (*scheme == "http" || *scheme == "https" || *scheme == "mailto" || *scheme == "tel");
}

}  // namespace

// A primary click without Alt, Meta or Super on a link that opens a new window (target "_blank"),
// or that is held with Control or Shift, leaves for the default browser when its scheme is
// http, https, mailto or tel. No request makes a second view: other new windows are refused.
gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* w = static_cast<Window*>(data);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const guint modifiers = webkit_navigation_action_get_modifiers(action) |
                          (w->click_state & (GDK_SUPER_MASK | GDK_MOD4_MASK));
  const bool leaves =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_PRIMARY &&
      (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK)) == 0 &&
      (new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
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
