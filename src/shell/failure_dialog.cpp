// The message a start that failed shows before the process ends: without
// it a window whose setup failed stays black and closes, and the reason is
// only in a log the user does not know of.
#include <gtk/gtk.h>

#include <cstdlib>
#include <string_view>

namespace {

// BR_FAILURE_DIALOG=no-wait shows the dialog and goes on at once, for runs
// that nobody watches; otherwise the process waits until it is closed.
bool waits_for_the_user() {
    const char* v = std::getenv("BR_FAILURE_DIALOG");
    return !(v && std::string_view(v) == "no-wait");
}

}  // namespace

// Called by the binary with the dialog's headline and its explanation.
extern "C" void br_shell_show_failure(const char* headline, const char* details) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", headline);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details);
    gtk_window_set_title(GTK_WINDOW(dialog), headline);
    gtk_widget_show_all(dialog);
    // The explanation comes selected, ready to be copied into a report (and
    // readable from the X selection).
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    GtkWidget* last = nullptr;
    for (GList* l = labels; l; l = l->next)
        if (GTK_IS_LABEL(l->data)) {
            gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
            last = GTK_WIDGET(l->data);
        }
    g_list_free(labels);
    if (last) gtk_label_select_region(GTK_LABEL(last), 0, -1);
    if (waits_for_the_user()) {
        gtk_dialog_run(GTK_DIALOG(dialog));
    } else {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}
