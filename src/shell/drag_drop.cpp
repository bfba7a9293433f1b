#include "shell/drag_drop.hpp"

#include <string>
#include <vector>

#include "platform/utf8.hpp"

namespace trevane::shell {
namespace {

using nlohmann::json;

struct DragState {
  Shell* shell = nullptr;
  // Of the drag under way; they come once, during the motion.
  std::vector<std::string> paths{};
  std::vector<std::string> unusable{};  // files whose paths are not UTF-8, as shown to the user
  bool entered = false;
  bool drop_waiting = false;  // dropped before the paths arrived
  bool leave_pending = false;
  int x = 0, y = 0;  // last position, logical pixels
};

bool has_files(const DragState& drag) {
  return !drag.paths.empty() || !drag.unusable.empty();
}

void forget_files(DragState& drag) {
  drag.paths.clear();
  drag.unusable.clear();
}

void emit(DragState& drag, const char* type) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(drag.shell->view));
  json payload{{"type", type},
               {"paths", drag.paths},
               {"position", {{"x", drag.x * scale}, {"y", drag.y * scale}}}};
  if (!drag.unusable.empty()) payload["unusable"] = drag.unusable;
  drag.shell->events.emit(kDragDropEvent, payload);
}

void finish_drop(DragState& drag) {
  for (const auto& path : drag.paths) drag.shell->scope.allow(path);
  emit(drag, "drop");
  forget_files(drag);
  drag.entered = false;
  drag.drop_waiting = false;
}

// All handlers run before WebKit's own and return FALSE so that it still sees the drag.
void on_data_received(GtkWidget*, GdkDragContext*, int x, int y, GtkSelectionData* data, guint,
                      guint, gpointer user) {
  auto& drag = *static_cast<DragState*>(user);
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths, unusable;
  for (char** uri = uris; *uri; ++uri) {
    g_autofree char* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (!path) continue;
    // The page holds paths as text and hands them back as such: a name that is not UTF-8 would
    // come back as another path. It is only shown, so that the page can say why it is refused.
    if (platform::is_valid_utf8(path))
      paths.emplace_back(path);
    else
      unusable.push_back(platform::lossy_utf8(path));
  }
  if (paths.empty() && unusable.empty()) return;
  drag.paths = std::move(paths);
  drag.unusable = std::move(unusable);
  if (drag.drop_waiting) return finish_drop(drag);
  if (!drag.entered) {
    drag.entered = true;
    drag.x = x;
    drag.y = y;
    emit(drag, "enter");
  }
}

gboolean on_motion(GtkWidget*, GdkDragContext*, int x, int y, guint, gpointer user) {
  auto& drag = *static_cast<DragState*>(user);
  drag.leave_pending = false;
  if (drag.entered && (x != drag.x || y != drag.y)) {
    drag.x = x;
    drag.y = y;
    emit(drag, "over");
  }
  drag.x = x;
  drag.y = y;
  return FALSE;
}

gboolean emit_leave(gpointer user) {
  auto& drag = *static_cast<DragState*>(user);
  if (drag.leave_pending) {
    drag.leave_pending = false;
    if (drag.entered) emit(drag, "leave");
    forget_files(drag);
    drag.entered = false;
  }
  return G_SOURCE_REMOVE;
}

// GTK sends "drag-leave" right before "drag-drop" too; only a leave that no drop follows counts.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  auto& drag = *static_cast<DragState*>(user);
  drag.leave_pending = true;
  g_idle_add(emit_leave, user);
}

gboolean on_drop(GtkWidget*, GdkDragContext*, int x, int y, guint, gpointer user) {
  auto& drag = *static_cast<DragState*>(user);
  drag.leave_pending = false;
  drag.x = x;
  drag.y = y;
  if (!has_files(drag))
    drag.drop_waiting = true;  // WebKit asks for the data now; it arrives in on_data_received
  else
    finish_drop(drag);
  return FALSE;
}

}  // namespace

void watch_file_drops(Shell& shell) {
  if (!shell.context.config.window.drag_drop_enabled) return;
  auto* drag = new DragState{.shell = &shell};  // lives as long as the view
  GtkWidget* view = GTK_WIDGET(shell.view);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), drag);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drag);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), drag);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drag);
}

}  // namespace trevane::shell
