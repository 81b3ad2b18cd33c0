#include "lumenwick/linux/libnotify_notifier.h"

#include <libnotify/notify.h>
#include <pthread.h>

#include <cstring>
#include <exception>
#include <utility>

// libnotify 0.8 declares no cleanup for its notification type.
G_DEFINE_AUTOPTR_CLEANUP_FUNC(NotifyNotification, g_object_unref)

namespace lumenwick::linux_impl {
namespace {

// The service's capabilities (a list of owned strings), freed with the list.
class Capabilities {
 public:
  Capabilities() : list_(notify_get_server_caps()) {}
  Capabilities(const Capabilities&) = delete;
  Capabilities& operator=(const Capabilities&) = delete;
  ~Capabilities() { g_list_free_full(list_, g_free); }

  bool has(const char* name) const {
    for (const GList* l = list_; l != nullptr; l = l->next) {
      if (l->data != nullptr && std::strcmp(static_cast<const char*>(l->data), name) == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  GList* list_;
};

// Runs what is pending on the worker's own main context: libnotify's signal subscriptions (a
// notification closed, an action invoked) are delivered there, and nothing else reads them.
void drain(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

void show_now(const LibnotifyNotifier::Item& item) {
  // Asked for each notification: the service behind the name may change while we run.
  const bool reads_markup = Capabilities().has("body-markup");
  // D-Bus carries UTF-8 only: a name read from another program may not be; its bad bytes show
  // as replacement characters instead of failing the call.
  g_autofree gchar* title = g_utf8_make_valid(item.title.c_str(), -1);
  g_autofree gchar* text = g_utf8_make_valid(item.body.c_str(), -1);
  const std::string body = body_for_service(text, reads_markup);
  g_autoptr(NotifyNotification) notification =
      notify_notification_new(title, body.c_str(), nullptr);
  if (notification == nullptr) return;
  g_autoptr(GError) error = nullptr;
  // Whether the desktop showed it is not reported to anyone.
  (void)notify_notification_show(notification, &error);
}

void run_worker(util::Receiver<LibnotifyNotifier::Item> queue, const std::string& app_name) {
  try {
    pthread_setname_np(pthread_self(), "lw-notify");
    // Everything libnotify subscribes to on this thread is dispatched here, never on the main
    // thread's GTK loop.
    g_autoptr(GMainContext) context = g_main_context_new();
    g_autoptr(GMainContextPusher) pusher = g_main_context_pusher_new(context);
    bool initialised = false;
    while (auto item = queue.recv()) {
      drain(context);
      if (!initialised) initialised = notify_init(app_name.c_str()) != FALSE;
      if (!initialised) continue;
      try {
        show_now(*item);
      } catch (...) {
        // A notification that cannot be built (out of memory) is dropped like a refused one.
      }
      drain(context);
    }
    if (initialised) notify_uninit();
    drain(context);
  } catch (...) {
    // The worker ends; later notifications are dropped.
  }
}

}  // namespace

std::string body_for_service(std::string_view body, bool service_reads_markup) {
  if (!service_reads_markup) return std::string(body);
  std::string out;
  out.reserve(body.size());
  for (const char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // A numeric reference: every markup reader knows it, not every one knows "&apos;".
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) {
  auto [sender, receiver] = util::channel<Item>();
  queue_ = std::move(sender);
  worker_ = std::thread([receiver = std::move(receiver), name = std::move(app_name)]() mutable {
    run_worker(std::move(receiver), name);
  });
}

LibnotifyNotifier::~LibnotifyNotifier() {
  // The worker's queue is disconnected once its only sender goes: it shows what is queued, then
  // ends.
  queue_ = util::Sender<Item>();
  if (worker_.joinable()) worker_.join();
}

void LibnotifyNotifier::show(std::string_view title, std::string_view body) {
  try {
    (void)queue_.send(Item{std::string(title), std::string(body)});
  } catch (...) {
    // Out of memory: the notification is dropped.
  }
}

}  // namespace lumenwick::linux_impl
