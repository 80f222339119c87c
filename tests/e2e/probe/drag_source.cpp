// A small window at the screen's top-left corner whose whole area can be dragged, carrying a link
// (text/uri-list and text) as another program would offer it. Used to drop a link on Ondrel's window.
// Prints one line per step of the drag, so that a test can wait for each before the next: "began"
// when the drag starts, "accepted" when a target first answers that it would take the link,
// "dropped" whenever a target takes the link itself, and "ended" when the drag is over.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {
std::string offered;
bool accepted = false;

void say(const char* step) {
    std::puts(step);
    std::fflush(stdout);
}

void give_link(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    if (!gtk_selection_data_set_text(data, offered.c_str(), -1)) {
        gchar* uris[] = {const_cast<gchar*>(offered.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    }
    say("dropped");
}

void action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
    if (action == 0 || accepted) return;
    accepted = true;
    say("accepted");
}

void drag_began(GtkWidget*, GdkDragContext* context, gpointer) {
    accepted = false;
    g_signal_connect(context, "action-changed", G_CALLBACK(action_changed), nullptr);
    say("began");
}

void drag_ended(GtkWidget*, GdkDragContext*, gpointer) { say("ended"); }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    offered = argv[1];
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                {const_cast<gchar*>("text/plain"), 0, 1}};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 2, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(area, "drag-begin", G_CALLBACK(drag_began), nullptr);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(give_link), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(drag_ended), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
}
