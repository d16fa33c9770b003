#include "downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "download_names.h"
#include "page_notice.h"
#include "utf8.h"

namespace {

constexpr const char* kFailedKey = "kassora-download-failed";
constexpr const char* kFinalPathKey = "kassora-download-final-path";
constexpr const char* kPrivateDirKey = "kassora-download-private-dir";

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

// WebKit writes a download to DEST.wkdownload beside DEST and renames it at
// the end, following a symbolic link already at that name. So it writes into a
// fresh private folder inside Downloads (nothing there but its own files), and
// the finished file is renamed over our reservation of the final name.
std::optional<std::string> make_private_folder(const std::string& folder) {
  g_autofree char* pattern = g_build_filename(folder.c_str(), ".kassora-download-XXXXXX", nullptr);
  if (!g_mkdtemp_full(pattern, 0700)) return std::nullopt;
  return std::string(pattern);
}

// Removes the private folder and whatever WebKit left in it.
void remove_private_folder(const char* dir) {
  if (!dir) return;
  if (GDir* listing = g_dir_open(dir, 0, nullptr)) {
    while (const char* entry = g_dir_read_name(listing)) {
      g_autofree char* path = g_build_filename(dir, entry, nullptr);
      g_unlink(path);
    }
    g_dir_close(listing);
  }
  g_rmdir(dir);
}

// Gives back a reserved name that never received a file: only our own empty
// regular file goes.
void release_reservation(const char* path) {
  GStatBuf info;
  if (path && g_lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) g_unlink(path);
}

gboolean decide_destination_cb(WebKitDownload* download, const char* suggested_filename, gpointer) {
  // WebKit's own choice (HOME, no overwrite) would delete an existing file of
  // that name, so a download with no known folder fails instead.
  auto folder = downloads_folder();
  if (folder) g_mkdir_with_parents(folder->c_str(), 0777);

  std::string name = clean_download_name(proposed_name(download, suggested_filename));
  std::optional<ChosenName> chosen;
  if (folder)
    chosen = choose_download_name(name, [&](const std::string& candidate) { return claim_name(*folder, candidate); });
  g_autofree char* final_path =
      chosen ? g_build_filename(folder->c_str(), chosen->name.c_str(), nullptr) : nullptr;
  // Every numbered name is taken, or the folder cannot be written: fail the
  // download (its notice follows) rather than let WebKit near an existing file.
  std::optional<std::string> private_dir =
      chosen && chosen->reserved ? make_private_folder(*folder) : std::nullopt;
  if (!private_dir) {
    if (chosen && chosen->reserved) release_reservation(final_path);
    g_idle_add_full(G_PRIORITY_DEFAULT, cancel_download_cb, g_object_ref(download), g_object_unref);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kFinalPathKey, g_strdup(final_path), g_free);
  g_object_set_data_full(G_OBJECT(download), kPrivateDirKey, g_strdup(private_dir->c_str()), g_free);
  g_autofree char* path = g_build_filename(private_dir->c_str(), chosen->name.c_str(), nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path);
  return TRUE;
}

void failed_cb(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

// Moves the finished file from the private folder onto its reserved name.
bool move_into_place(WebKitDownload* download, const char* final_path) {
  const char* destination = webkit_download_get_destination(download);
  if (!destination || !final_path) return false;
  g_autofree char* written = g_str_has_prefix(destination, "file:") ? g_filename_from_uri(destination, nullptr, nullptr)
                                                                     : g_strdup(destination);
  if (written && g_rename(written, final_path) == 0) return true;
  std::fprintf(stderr, "download: cannot move the file into Downloads: %s\n", g_strerror(errno));
  return false;
}

// The file name of the saved download.
std::optional<std::string> final_file_name(const char* path) {
  if (!path || !*path) return std::nullopt;
  g_autofree char* base = g_path_get_basename(path);
  std::string name = base;
  if (name == "." || name == "/") return std::string();  // no usable name: "file"
  return name;
}

void finished_cb(WebKitDownload* download, gpointer) {
  // WebKit emits "finished" after "failed" too; only our mark tells them apart.
  bool succeeded = g_object_get_data(G_OBJECT(download), kFailedKey) == nullptr;
  auto* final_path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kFinalPathKey));
  if (succeeded) succeeded = move_into_place(download, final_path);
  if (!succeeded) release_reservation(final_path);
  remove_private_folder(static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPrivateDirKey)));
  std::optional<std::string> name = succeeded ? final_file_name(final_path) : std::nullopt;
  std::string notice = download_notice(succeeded, name);
  if (WebKitWebView* view = webkit_download_get_web_view(download)) show_notice(view, notice);
}

// The context serves every window and popup; each download gets the same care.
void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), nullptr);
}

}  // namespace

void install_download_handler(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), nullptr);
}

std::optional<std::string> downloads_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::nullopt;
  g_autofree char* path = g_build_filename(home, "Downloads", nullptr);
  return std::string(path);
}
