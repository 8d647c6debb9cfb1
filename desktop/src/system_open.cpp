/*
 * Turns an absolute path into a file URI and launches the default handler through GIO, passing
 * other text on unchanged.
 */
#include "system_open.hpp"

#include <gio/gio.h>

namespace quillmere::desktop {

Result<void> open_with_default_handler(const std::string& uri_or_path) {
  std::string uri = uri_or_path;
  if (!uri.empty() && uri.front() == '/') {
    GFile* file = g_file_new_for_path(uri.c_str());
    char* file_uri = g_file_get_uri(file);
    uri = file_uri;
    g_free(file_uri);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no handler";
  if (error) g_error_free(error);
  return fail_shown(text);
}

}  // namespace quillmere::desktop
