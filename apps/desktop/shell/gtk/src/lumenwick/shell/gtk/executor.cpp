#include "lumenwick/shell/gtk/executor.h"

#include <glib.h>

#include <thread>

namespace lumenwick::shell::gtk {

namespace {

using Work = std::move_only_function<void()>;

std::thread::id& main_thread_id() {
  static std::thread::id id;
  return id;
}

gboolean run_once(gpointer data) {
  try {
    (*static_cast<Work*>(data))();
  } catch (...) {
    // Work posted here answers by its own means; nothing may unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

MainThreadExecutor::MainThreadExecutor() { main_thread_id() = std::this_thread::get_id(); }

void MainThreadExecutor::post(commands::Task work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_once, new Work(std::move(work)), &drop);
}

bool MainThreadExecutor::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_id();
}

}  // namespace lumenwick::shell::gtk
