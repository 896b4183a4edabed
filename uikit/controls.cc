#include "uikit/controls.h"

#include <gtk/gtk.h>

#include "uikit/internal.h"
#include "uikit/window_impl_base.h"

// ---- CountdownUI: the animated image's skin widget ---------------------------

struct CountdownUI {
  GtkImage parent;
  char* imgdir;
  int ellapse;
  int framecount;
  int frameid;
  gboolean loop;
};
struct CountdownUIClass {
  GtkImageClass parent_class;
};

G_DEFINE_TYPE(CountdownUI, countdown_ui, GTK_TYPE_IMAGE)

enum { PROP_0, PROP_IMGDIR, PROP_ELLAPSE, PROP_FRAMECOUNT, PROP_FRAMEID, PROP_LOOP };

static void countdown_ui_set_property(GObject* object, guint id, const GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<CountdownUI*>(object);
  switch (id) {
    case PROP_IMGDIR:
      g_free(self->imgdir);
      self->imgdir = g_value_dup_string(value);
      break;
    case PROP_ELLAPSE: self->ellapse = g_value_get_int(value); break;
    case PROP_FRAMECOUNT: self->framecount = g_value_get_int(value); break;
    case PROP_FRAMEID: self->frameid = g_value_get_int(value); break;
    case PROP_LOOP: self->loop = g_value_get_boolean(value); break;
  }
}

static void countdown_ui_get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<CountdownUI*>(object);
  switch (id) {
    case PROP_IMGDIR: g_value_set_string(value, self->imgdir); break;
    case PROP_ELLAPSE: g_value_set_int(value, self->ellapse); break;
    case PROP_FRAMECOUNT: g_value_set_int(value, self->framecount); break;
    case PROP_FRAMEID: g_value_set_int(value, self->frameid); break;
    case PROP_LOOP: g_value_set_boolean(value, self->loop); break;
  }
}

static void countdown_ui_finalize(GObject* object) {
  g_free(reinterpret_cast<CountdownUI*>(object)->imgdir);
  G_OBJECT_CLASS(countdown_ui_parent_class)->finalize(object);
}

static void countdown_ui_class_init(CountdownUIClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = countdown_ui_set_property;
  object_class->get_property = countdown_ui_get_property;
  object_class->finalize = countdown_ui_finalize;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(object_class, PROP_IMGDIR,
      g_param_spec_string("imgdir", "imgdir", "frame folder", nullptr, flags));
  g_object_class_install_property(object_class, PROP_ELLAPSE,
      g_param_spec_int("ellapse", "ellapse", "ms per frame", 1, 60000, 100, flags));
  g_object_class_install_property(object_class, PROP_FRAMECOUNT,
      g_param_spec_int("framecount", "framecount", "last frame", 0, 100000, 0, flags));
  g_object_class_install_property(object_class, PROP_FRAMEID,
      g_param_spec_int("frameid", "frameid", "first frame", 0, 100000, 0, flags));
  g_object_class_install_property(object_class, PROP_LOOP,
      g_param_spec_boolean("loop", "loop", "play again", FALSE, flags));
}

static void countdown_ui_init(CountdownUI* self) {
  self->ellapse = 100;
}

namespace tovu::uikit {

GType internal::CountdownUiGetType() { return countdown_ui_get_type(); }

namespace {
GtkWidget* W(void* widget) { return GTK_WIDGET(widget); }
}  // namespace

CControlUI::CControlUI(WindowImplBase* window, void* widget, std::string name)
    : window_(window), widget_(widget), name_(std::move(name)) {}
CControlUI::~CControlUI() = default;

void CControlUI::SetVisible(bool visible) { gtk_widget_set_visible(W(widget_), visible); }
bool CControlUI::IsVisible() const { return gtk_widget_get_visible(W(widget_)); }
void CControlUI::SetEnabled(bool enabled) { gtk_widget_set_sensitive(W(widget_), enabled); }
bool CControlUI::IsEnabled() const { return gtk_widget_get_sensitive(W(widget_)); }
void CControlUI::SetFocus() { gtk_widget_grab_focus(W(widget_)); }

std::string CButtonUI::GetText() const {
  const char* t = gtk_button_get_label(GTK_BUTTON(widget_));
  return t ? t : "";
}
void CButtonUI::SetText(const std::string& text) {
  gtk_button_set_label(GTK_BUTTON(widget_), text.c_str());
}

std::string CLabelUI::GetText() const { return gtk_label_get_text(GTK_LABEL(widget_)); }
void CLabelUI::SetText(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(widget_), text.c_str());
}

bool COptionUI::IsSelected() const {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget_));
}
void COptionUI::Selected(bool selected) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_), selected);
}

std::string CEditUI::GetText() const {
  if (GTK_IS_ENTRY(widget_)) return gtk_entry_get_text(GTK_ENTRY(widget_));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* t = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = t ? t : "";
  g_free(t);
  return out;
}
void CEditUI::SetText(const std::string& text) {
  if (GTK_IS_ENTRY(widget_))
    gtk_entry_set_text(GTK_ENTRY(widget_), text.c_str());
  else
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_)), text.c_str(), -1);
}
void CEditUI::SetReadOnly(bool read_only) {
  if (GTK_IS_ENTRY(widget_))
    gtk_editable_set_editable(GTK_EDITABLE(widget_), !read_only);
  else
    gtk_text_view_set_editable(GTK_TEXT_VIEW(widget_), !read_only);
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  if (GTK_IS_NOTEBOOK(widget_)) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(widget_), index);
    return true;
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget_));
  auto* child = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(index)));
  g_list_free(children);
  gtk_stack_set_visible_child(GTK_STACK(widget_), child);
  return true;
}

int CTabLayoutUI::GetCurSel() const {
  if (GTK_IS_NOTEBOOK(widget_)) return gtk_notebook_get_current_page(GTK_NOTEBOOK(widget_));
  GtkWidget* visible = gtk_stack_get_visible_child(GTK_STACK(widget_));
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget_));
  int index = g_list_index(children, visible);
  g_list_free(children);
  return index;
}

int CTabLayoutUI::GetCount() const {
  if (GTK_IS_NOTEBOOK(widget_)) return gtk_notebook_get_n_pages(GTK_NOTEBOOK(widget_));
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget_));
  int n = static_cast<int>(g_list_length(children));
  g_list_free(children);
  return n;
}

void CProgressUI::SetValue(int value) {
  value_ = value < min_ ? min_ : value > max_ ? max_ : value;
  double span = max_ > min_ ? max_ - min_ : 1;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget_), (value_ - min_) / span);
}

bool CImageUI::SetImage(const std::string& skin_image) {
  GdkPixbuf* pixbuf = internal::LoadSkinPixbuf(skin_image);
  if (!pixbuf) return false;
  gtk_image_set_from_pixbuf(GTK_IMAGE(widget_), pixbuf);
  g_object_unref(pixbuf);
  return true;
}

CAnimationUI::CAnimationUI(WindowImplBase* window, void* widget, std::string name)
    : CControlUI(window, widget, std::move(name)) {}

CAnimationUI::~CAnimationUI() { StopAnimation(); }

bool CAnimationUI::ShowFrame(int frame) {
  auto* self = reinterpret_cast<CountdownUI*>(widget_);
  std::string name = std::string(self->imgdir ? self->imgdir : "") + "/" + std::to_string(frame) + ".png";
  frame_ = frame;
  GdkPixbuf* pixbuf = internal::LoadSkinPixbuf(name);
  if (!pixbuf) return false;
  gtk_image_set_from_pixbuf(GTK_IMAGE(widget_), pixbuf);
  g_object_unref(pixbuf);
  return true;
}

void CAnimationUI::StartAnimation() {
  StopAnimation();
  auto* self = reinterpret_cast<CountdownUI*>(widget_);
  ShowFrame(self->frameid);
  source_ = g_timeout_add(static_cast<guint>(self->ellapse),
                          reinterpret_cast<GSourceFunc>(&CAnimationUI::OnTick), this);
}

void CAnimationUI::StopAnimation() {
  if (source_) g_source_remove(source_);
  source_ = 0;
}

int CAnimationUI::OnTick(void* data) {
  auto* control = static_cast<CAnimationUI*>(data);
  auto* self = reinterpret_cast<CountdownUI*>(control->widget_);
  int next = control->frame_ + 1;
  if (next > self->framecount) {
    if (!self->loop) {
      control->source_ = 0;
      // The notification may close the window and with it this control.
      control->window_->SendNotify(control, "animationstop");
      return G_SOURCE_REMOVE;
    }
    next = self->frameid;
  }
  control->ShowFrame(next);
  return G_SOURCE_CONTINUE;
}

}  // namespace tovu::uikit
