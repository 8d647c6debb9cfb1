/*
 * Queues a task from any thread as a one-shot source on GLib's default main context.
 */
#include "main_thread.hpp"

#include <glib.h>

#include <utility>

namespace quillmere::desktop {

void run_on_main(std::function<void()> task) {
  // The source owns the box; its destroy notify deletes it after the run.
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillmere::desktop
