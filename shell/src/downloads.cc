#include "downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "download_names.h"
#include "shell.h"

namespace {

constexpr const char* kFailedKey = "kassora-download-failed";

// The user's Downloads folder, or nothing when neither the user's folder
// settings nor the home folder tell.
std::optional<std::string> downloads_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::nullopt;
  g_autofree char* path = g_build_filename(home, "Downloads", nullptr);
  return std::string(path);
}

// Creates the file exclusively, so the name is ours before WebKit sees it.
// WebKit deletes an existing destination when a download to it fails; with the
// name reserved the only file it may replace or delete is our own empty one.
ClaimResult claim_name(const std::string& folder, const std::string& name) {
  g_autofree char* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
  int fd = g_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    return ClaimResult::claimed;
  }
  return errno == EEXIST ? ClaimResult::taken : ClaimResult::unknown;
}

// The file name the server proposed, in full. WebKit's own suggestion keeps
// only what follows the last "/" ("report: March/April?.csv" arrives as
// "April_.csv"); the name is cleaned here anyway, so no "/" survives either way.
std::string proposed_name(WebKitDownload* download, const char* suggested_filename) {
  std::string fallback = suggested_filename ? suggested_filename : "";
  WebKitURIResponse* response = webkit_download_get_response(download);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!disposition) return fallback;
  // Also decodes the extended form filename*=UTF-8''...
  GHashTable* params = soup_header_parse_semi_param_list(disposition);
  const char* filename = static_cast<const char*>(g_hash_table_lookup(params, "filename"));
  std::string name = filename && *filename && is_valid_utf8(filename) ? filename : fallback;
  soup_header_free_param_list(params);
  return name;
}

gboolean cancel_download_cb(gpointer data) {
  webkit_download_cancel(WEBKIT_DOWNLOAD(data));
  return G_SOURCE_REMOVE;
}

gboolean decide_destination_cb(WebKitDownload* download, const char* suggested_filename, gpointer) {
  auto folder = downloads_folder();
  if (!folder) return FALSE;  // the toolkit's own destination
  g_mkdir_with_parents(folder->c_str(), 0777);

  std::string name = clean_download_name(proposed_name(download, suggested_filename));
  auto chosen = choose_download_name(name, [&](const std::string& candidate) {
    return claim_name(*folder, candidate);
  });
  if (!chosen) {
    // Every numbered name is taken: fail the download (its notice follows)
    // rather than hand WebKit an existing file that it might destroy.
    g_idle_add_full(G_PRIORITY_DEFAULT, cancel_download_cb, g_object_ref(download), g_object_unref);
    return TRUE;
  }
  g_autofree char* path = g_build_filename(folder->c_str(), chosen->name.c_str(), nullptr);
  // Overwriting is allowed only for our own reservation; an unreserved name
  // (the folder could not be checked) keeps WebKit's refusal to overwrite.
  webkit_download_set_allow_overwrite(download, chosen->reserved);
  webkit_download_set_destination(download, path);
  return TRUE;
}

void failed_cb(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

// The file name of the saved download, when WebKit reports a destination.
std::optional<std::string> final_file_name(WebKitDownload* download) {
  const char* destination = webkit_download_get_destination(download);
  if (!destination || !*destination) return std::nullopt;
  g_autofree char* path = g_str_has_prefix(destination, "file:")
                              ? g_filename_from_uri(destination, nullptr, nullptr)
                              : g_strdup(destination);
  if (!path) return std::string();
  g_autofree char* base = g_path_get_basename(path);
  std::string name = base;
  if (name == "." || name == "/") return std::string();  // no usable name: "file"
  return name;
}

void finished_cb(WebKitDownload* download, gpointer) {
  // WebKit emits "finished" after "failed" too; only our mark tells them apart.
  bool failed = g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr;
  std::optional<std::string> name = failed ? std::nullopt : final_file_name(download);
  std::string notice = download_notice(!failed, name);
  if (WebKitWebView* view = webkit_download_get_web_view(download)) show_notice(view, notice);
}

void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer main_view) {
  // The context serves every window; only the main window's downloads are ours.
  if (webkit_download_get_web_view(download) != main_view) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), nullptr);
}

}  // namespace

void install_download_handler(WebKitWebView* main_view) {
  if (!main_view) return;
  g_signal_connect_object(webkit_web_view_get_context(main_view), "download-started",
                          G_CALLBACK(download_started_cb), main_view, G_CONNECT_DEFAULT);
}
