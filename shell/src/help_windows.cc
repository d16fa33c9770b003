/*
 * Opens the About and Keyboard Shortcuts windows, keeping at most one of each. Both show functions
 * first search the application's windows by GTK type and raise a match; otherwise they build the
 * window and hand it to present_window. That step must join the window to the application, or the
 * next search would not find it.
 */
#include "help_windows.h"

#include "build_version.h"
#include "identity.h"
#include "window_icon.h"

namespace {

// The installed icon from the theme; in a build folder, the built-in one.
void set_logo(GtkAboutDialog* about) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppId)) {
    gtk_about_dialog_set_logo_icon_name(about, kAppId);
    return;
  }
  // The pixbuf reads the built-in array in place, 128 bytes a row, with nothing to free; the
  // scaled one has its own pixels, three times as wide and high.
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_data(kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                       nullptr, nullptr);
  g_autoptr(GdkPixbuf) large = gdk_pixbuf_scale_simple(icon, 96, 96, GDK_INTERP_BILINEAR);
  gtk_about_dialog_set_logo(about, large);
}

// An open window of `type` on the application, so a second choice of the
// item brings it back instead of opening another.
GtkWindow* open_window(GtkApplication* app, GType type) {
  // The list belongs to the application and must not be freed here.
  for (GList* l = gtk_application_get_windows(app); l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type)) return GTK_WINDOW(l->data);
  }
  return nullptr;
}

// Joins `window` to the application, above the focused window.
void present_window(GtkApplication* app, GtkWidget* window) {
  // Asked for before this window joins the application, so the answer cannot be the window itself.
  gtk_window_set_transient_for(GTK_WINDOW(window), gtk_application_get_active_window(app));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_application(GTK_WINDOW(window), app);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

void show_about_window(GtkApplication* app) {
  if (GtkWindow* open = open_window(app, GTK_TYPE_ABOUT_DIALOG)) {
    gtk_window_present(open);
    return;
  }
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(dialog, kProductName);
  gtk_about_dialog_set_version(dialog, kBuildVersion);
  gtk_about_dialog_set_comments(dialog, "Billing and point of sale for shops, with receipt printing at the till.");
  gtk_about_dialog_set_website(dialog, kAppWebsite);
  gtk_about_dialog_set_website_label(dialog, "tillwise.in");
  set_logo(dialog);
  // A response, such as the close button's, destroys the dialog, so it leaves the application's
  // list and the next call builds a new one.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  present_window(app, about);
}

void show_shortcuts_window(GtkApplication* app, const std::vector<Submenu>& layout) {
  if (GtkWindow* open = open_window(app, GTK_TYPE_SHORTCUTS_WINDOW)) {
    gtk_window_present(open);
    return;
  }
  // Visibility is set by hand on the section, groups and entries, because widgets start hidden and
  // presenting the window shows only the window itself.
  GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name", "shortcuts", "visible",
                                               TRUE, nullptr));
  for (const Submenu& submenu : layout) {
    GtkWidget* group = nullptr;
    for (const MenuSection& items : submenu.sections) {
      for (const MenuItem& item : items) {
        if (item.accel.empty()) continue;
        // The group is made at the first item with a key, so a submenu without keys leaves no
        // empty heading.
        if (!group) {
          group = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", plain_label(submenu.label).c_str(), "visible", TRUE,
                                          nullptr));
          gtk_container_add(GTK_CONTAINER(section), group);
        }
        GtkWidget* shortcut = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "title", item.label.c_str(),
                                                      "accelerator", item.accel.c_str(), "visible", TRUE, nullptr));
        gtk_container_add(GTK_CONTAINER(group), shortcut);
      }
    }
  }
  GtkWidget* window = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "title", "Keyboard Shortcuts", nullptr));
  gtk_container_add(GTK_CONTAINER(window), section);
  present_window(app, window);
}
