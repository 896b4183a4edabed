// A stand-in tool program. Installed under every tool program name of the
// catalogue, it shows which tool it is and what it was started with, and
// appends one line per start to "demo-tool.log" in its own folder:
//   <program name>\t<-f value>\t<-l value>\t<all arguments>
// Without a display (or with TOVU_DEMO_TOOL_EXIT_AFTER_MS set) it exits on
// its own, so tests can start it freely.
#include <gtk/gtk.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/file_list.h"

namespace {

std::string OwnPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string Switch(int argc, char** argv, const std::string& name) {
  const std::string prefix = "-" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::string(argv[i]).substr(prefix.size());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = OwnPath();
  std::string folder = self.substr(0, self.find_last_of('/'));
  std::string name = self.substr(self.find_last_of('/') + 1);
  std::string f = Switch(argc, argv, "f");
  std::string l = Switch(argc, argv, "l");
  std::string all;
  for (int i = 1; i < argc; ++i) all += (i > 1 ? " " : "") + std::string(argv[i]);
  {
    std::ofstream log(folder + "/demo-tool.log", std::ios::app);
    log << name << '\t' << f << '\t' << l << '\t' << all << '\n';
  }

  const char* exit_after = std::getenv("TOVU_DEMO_TOOL_EXIT_AFTER_MS");
  if (!gtk_init_check(&argc, &argv)) return 0;  // no display: the log line is the work
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 200);
  auto escape = [](const std::string& t) {
    gchar* e = g_markup_escape_text(t.c_str(), -1);
    std::string out = e;
    g_free(e);
    return out;
  };
  std::string files;
  for (const std::string& path : tovu::SplitFileList(l)) files += "\n" + path;
  std::string details = "事件编号 -f: " + (f.empty() ? std::string("无") : f) +
                        "\n文件 -l:" + (files.empty() ? std::string(" 无") : files);
  std::string markup = "<big><b>" + escape(name) + "</b></big>\n\n" + escape(details);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (exit_after)
    g_timeout_add(static_cast<guint>(std::atoi(exit_after)), [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  gtk_main();
  return 0;
}
