// Stand-in for the video editor the desktop programs work with. It maps one main window and
// logs every key event that reaches it, so tests can see what another program received.
//
// Command line:
//   --size WxH         main window size (client area), default 800x600
//   --pos X,Y          main window position (the frame's top-left), default 100,100
//   --log FILE         append one JSON line per key event received:
//                      {"type":"press"|"release","keycode":N,"keysym":N,"keysymName":"a",
//                       "text":"a","state":N,"synthetic":true|false,"window":N}
//                      (keysym and text: what the key gives under the event's own modifiers
//                      and group on the server's keymap when it arrives, as xev shows them; state: the X modifier and button mask;
//                      synthetic: sent with SendEvent)
//   --dialog           open the "Keyboard Shortcuts" dialog right after start
//   --plain-dialog     the same, as a plain dialog (see SIGUSR2)
//   --no-net-wm-pid    remove _NET_WM_PID from the main window (its pid then comes only from
//                      the server's record of the connection)
//   --no-class         remove WM_CLASS from the main window
//
// Requests while running:
//   SIGUSR1            opens the application-modal dialog titled "Keyboard Shortcuts"
//   SIGUSR2            opens the same dialog as toolkits other than Qt make theirs: a window
//                      of type dialog transient for the main window, without the modal state
//   lines on stdin:    "dialog"            the modal dialog
//                      "plain-dialog"      the plain one
//                      "close-dialog"      closes it
//                      "move X Y [W H]"    moves the main window's frame to X,Y (and resizes
//                                          its client area to W x H)
//                      "raise"             raises and activates the main window
//                      "quit"              exits with status 0
// Standard output gets "ready <main window id>" once the main window is mapped and
// "dialog <dialog window id>" once the dialog is, one line each, flushed.
// Without a display it prints a message on stderr and exits with status 2.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "desktop/display.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void onSignal(int signal) {
  char c = signal == SIGUSR2 ? 'p' : 'd';
  ssize_t n = ::write(gSignalPipe[1], &c, 1);
  (void)n;
}

xcb_connection_t* xcbConnection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// Writes each key event the program's connection receives, before Qt handles it.
class KeyLogger : public QAbstractNativeEventFilter {
 public:
  explicit KeyLogger(FILE* log) : log_(log) { context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS); }
  ~KeyLogger() override {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
  }

  // The server's keymap now: read again for every key event, so the log shows what the key
  // types on the layout in force when it arrives, however often the layout was switched.
  void readKeymap() {
    xcb_connection_t* c = xcbConnection();
    if (!c || !context_) return;
    int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0) return;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return;
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = xkb_state_new(keymap_);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (!log_ || type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    const uint8_t kind = ev->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
    readKeymap();
    xkb_keysym_t sym = XKB_KEY_NoSymbol;
    char text[64] = "";
    if (state_) {
      // The keysym this event's keycode gives under the event's own modifiers and group.
      xkb_state_update_mask(state_, key->state & 0xff, 0, 0, 0, 0, (key->state >> 13) & 3);
      sym = xkb_state_key_get_one_sym(state_, key->detail);
      xkb_state_key_get_utf8(state_, key->detail, text, sizeof text);
    }
    char name[64] = "";
    xkb_keysym_get_name(sym, name, sizeof name);
    QJsonObject o{{"type", kind == XCB_KEY_PRESS ? "press" : "release"},
                  {"keycode", int(key->detail)},
                  {"keysym", qint64(sym)},
                  {"keysymName", QString::fromLatin1(name)},
                  {"text", QString::fromUtf8(text)},
                  {"state", int(key->state)},
                  {"synthetic", (ev->response_type & 0x80) != 0},
                  {"window", qint64(key->event)}};
    QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), log_);
    std::fflush(log_);
    return false;
  }

 private:
  FILE* log_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
};

void removeProperty(QWidget* w, const char* name) {
  xcb_connection_t* c = xcbConnection();
  if (!c) return;
  auto cookie = xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
  if (r && r->atom != XCB_NONE) xcb_delete_property(c, xcb_window_t(w->winId()), r->atom);
  std::free(r);
  xcb_flush(c);
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class Editor : public QWidget {
 public:
  Editor() {
    setWindowTitle("Untitled - Adobe Premiere Pro 2025");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Stand-in editor"));
  }

  // `plain`: not modal for Qt (no _NET_WM_STATE_MODAL), only a dialog transient for the main
  // window, as a Tk or GTK program's dialog that blocks its program with a grab of its own.
  void openDialog(bool plain = false) {
    if (dialog_) return;
    dialog_ = new QDialog(this);
    dialog_->setWindowTitle("Keyboard Shortcuts");
    dialog_->setWindowModality(plain ? Qt::NonModal : Qt::ApplicationModal);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog_);
    layout->addWidget(new QLabel("Keyboard Shortcuts"));
    dialog_->resize(640, 420);
    dialog_->show();
    QObject::connect(dialog_, &QObject::destroyed, this, [this] { dialog_ = nullptr; });
    QTimer::singleShot(0, this, [this] {
      if (dialog_) say("dialog " + std::to_string(dialog_->winId()));
    });
  }
  void closeDialog() {
    if (dialog_) dialog_->close();
  }

 private:
  QDialog* dialog_ = nullptr;
};

bool parseTwo(const char* s, char sep, int& a, int& b) {
  char* end = nullptr;
  long x = std::strtol(s, &end, 10);
  if (!end || *end != sep) return false;
  long y = std::strtol(end + 1, &end, 10);
  if (!end || *end) return false;
  a = int(x);
  b = int(y);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 800, height = 600, x = 100, y = 100;
  const char* logPath = nullptr;
  bool dialogAtStart = false, plainDialog = false, noPid = false, noClass = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--size" && hasValue && parseTwo(argv[i + 1], 'x', width, height)) ++i;
    else if (a == "--pos" && hasValue && parseTwo(argv[i + 1], ',', x, y)) ++i;
    else if (a == "--log" && hasValue) logPath = argv[++i];
    else if (a == "--dialog") dialogAtStart = true;
    else if (a == "--plain-dialog") dialogAtStart = plainDialog = true;
    else if (a == "--no-net-wm-pid") noPid = true;
    else if (a == "--no-class") noClass = true;
    else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "editor: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::string why;
  if (!tovrin::desktop::displayReachable(&why)) {
    std::fprintf(stderr, "editor: cannot reach the display: %s\n", why.c_str());
    return 2;
  }

  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Adobe Premiere Pro 2025");
  QApplication::setQuitOnLastWindowClosed(true);

  FILE* log = nullptr;
  if (logPath) {
    log = std::fopen(logPath, "a");
    if (!log) {
      std::fprintf(stderr, "editor: cannot open the log %s\n", logPath);
      return 2;
    }
  }
  KeyLogger logger(log);
  app.installNativeEventFilter(&logger);

  Editor editor;
  editor.resize(width, height);
  editor.move(x, y);
  editor.winId();
  if (noPid) removeProperty(&editor, "_NET_WM_PID");
  if (noClass) removeProperty(&editor, "WM_CLASS");
  editor.show();
  QTimer::singleShot(0, &editor, [&] {
    if (noPid) removeProperty(&editor, "_NET_WM_PID");
    if (noClass) removeProperty(&editor, "WM_CLASS");
    say("ready " + std::to_string(editor.winId()));
    if (dialogAtStart) editor.openDialog(plainDialog);
  });

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
    QSocketNotifier* sn = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(sn, &QSocketNotifier::activated, &editor, [&] {
      char c;
      if (::read(gSignalPipe[0], &c, 1) == 1) editor.openDialog(c == 'p');
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
  }

  std::string pending;
  auto* in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
  QObject::connect(in, &QSocketNotifier::activated, &editor, [&] {
    char buf[512];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      in->setEnabled(false);  // stdin closed: keep running
      return;
    }
    pending.append(buf, size_t(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      int mx, my, mw = -1, mh = -1;
      if (line == "dialog") editor.openDialog();
      else if (line == "plain-dialog") editor.openDialog(true);
      else if (line == "close-dialog") editor.closeDialog();
      else if (line == "raise") { editor.raise(); editor.activateWindow(); }
      else if (line == "quit") app.quit();
      else if (std::sscanf(line.c_str(), "move %d %d %d %d", &mx, &my, &mw, &mh) >= 2) {
        editor.move(mx, my);
        if (mw > 0 && mh > 0) editor.resize(mw, mh);
      }
    }
  });

  int status = app.exec();
  if (log) std::fclose(log);
  return status;
}
