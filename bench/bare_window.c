/* The baseline of startup_memory.py: one GTK window with one WebKitWebView on a URL and
 * nothing else. Prints the time from process start to the first finished load and, after
 * an optional hold, the RSS of itself and of its WebKit processes, then exits.
 *
 *   bench_bare_window URL [hold ms]
 *
 * Output:
 *   loaded URL
 *   startup MS ms
 *   rss SELF kB web WEB kB processes N     (only with a hold)
 */
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* g_url;
static guint g_hold_ms;
static gboolean g_loaded;

/* Process start from /proc/self/stat (clock ticks since boot) against CLOCK_BOOTTIME, so
 * that exec and library loading count too. */
static double millis_since_process_start(void) {
  FILE* f = fopen("/proc/self/stat", "r");
  if (!f) return -1;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  /* The command name may hold spaces and parentheses: fields count from the last ')'. */
  char* p = strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long start_ticks = 0;
  /* After ")": state is field 3; starttime is field 22. */
  if (sscanf(p + 2,
             "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
             &start_ticks) != 1)
    return -1;
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  double now_ms = (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
  return now_ms - (double)start_ticks * 1000.0 / (double)sysconf(_SC_CLK_TCK);
}

/* VmRSS in kB of one process, 0 when it is gone. */
static long rss_kb(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmRSS:", 6) == 0) {
      kb = strtol(line + 6, NULL, 10);
      break;
    }
  }
  fclose(f);
  return kb;
}

/* Parent and command name of one process from /proc/PID/stat. */
static int read_stat(pid_t pid, pid_t* ppid, char* comm, size_t comm_size) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  char* open = strchr(buf, '(');
  char* close = strrchr(buf, ')');
  if (!open || !close || close < open) return 0;
  size_t len = (size_t)(close - open - 1);
  if (len >= comm_size) len = comm_size - 1;
  memcpy(comm, open + 1, len);
  comm[len] = '\0';
  int parent = 0;
  if (sscanf(close + 2, "%*c %d", &parent) != 1) return 0;
  *ppid = (pid_t)parent;
  return 1;
}

static int is_descendant(pid_t pid, pid_t ancestor) {
  char comm[64];
  for (int depth = 0; depth < 16 && pid > 1; depth++) {
    pid_t parent;
    if (!read_stat(pid, &parent, comm, sizeof comm)) return 0;
    if (parent == ancestor) return 1;
    pid = parent;
  }
  return 0;
}

/* The WebKit helper processes (web, network, ...) below this one. */
static void report_rss(void) {
  pid_t self = getpid();
  long web_kb = 0;
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc) {
    struct dirent* entry;
    while ((entry = readdir(proc))) {
      if (!isdigit((unsigned char)entry->d_name[0])) continue;
      pid_t pid = (pid_t)atoi(entry->d_name);
      pid_t parent;
      char comm[64];
      if (pid == self || !read_stat(pid, &parent, comm, sizeof comm)) continue;
      if (strncmp(comm, "WebKit", 6) != 0 || !is_descendant(pid, self)) continue;
      web_kb += rss_kb(pid);
      count++;
    }
    closedir(proc);
  }
  printf("rss %ld kB web %ld kB processes %d\n", rss_kb(self), web_kb, count);
  fflush(stdout);
}

static gboolean end_hold(gpointer data) {
  (void)data;
  report_rss();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || g_loaded) return;
  g_loaded = TRUE;
  double ms = millis_since_process_start();
  printf("loaded %s\nstartup %.1f ms\n", g_url, ms);
  fflush(stdout);
  if (g_hold_ms == 0)
    gtk_main_quit();
  else
    g_timeout_add(g_hold_ms, end_hold, NULL);
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer data) {
  (void)view;
  (void)event;
  (void)data;
  fprintf(stderr, "load of %s failed: %s\n", uri, error ? error->message : "unknown error");
  exit(1);
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s URL [hold ms]\n", argv[0]);
    return 2;
  }
  g_url = argv[1];
  if (argc == 3) g_hold_ms = (guint)strtoul(argv[2], NULL, 10);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), g_url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
