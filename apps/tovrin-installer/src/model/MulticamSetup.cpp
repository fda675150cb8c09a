/*
 * Takes one Premiere installation at a time through its setup, driven by the daemon's JSON
 * replies. Decoding is strict: a malformed reply throws and is then handled like an unreachable
 * daemon. open() starts a window tracker and a watch coroutine that polls through status(),
 * publishes the result in active_ and hands over to requestDialog() once the installation is
 * connected. stop() cancels the token they share, which the watch and the dialog request test,
 * with a QPointer to the model, after each await.
 */
#include "MulticamSetup.h"

#include <QPointer>

#include <stdexcept>

#include "DaemonClient.h"
#include "desktop/bundle.h"
#include "desktop/x11WindowSystem.h"
#include "desktop/workspace.h"
#include "ui/Localization.h"

namespace tovrin::installer {

namespace {

using Json = nlohmann::json;

// (Method names as objects: GCC 12 cannot take a string literal into a co_await expression.)
const std::string kShortcutsMethod = "premiere.multicamShortcuts";
const std::string kOpenDialogMethod = "premiere.openKeyboardShortcuts";
const DaemonParams kNoParams;

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

// Null counts as missing. The returned reference points into j, which must outlive it.
const Json& member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) bad(std::string("missing ") + key);
  return *it;
}
std::string stringMember(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_string()) bad(std::string(key) + ": expected a string");
  return v.get<std::string>();
}
bool boolMember(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_boolean()) bad(std::string(key) + ": expected true or false");
  return v.get<bool>();
}
std::int64_t integer(const Json& v, const std::string& what) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
    return std::int64_t(v.get<std::uint64_t>());
  bad(what + ": expected an integer");
}
std::optional<std::int64_t> optionalInteger(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return integer(*it, key);
}

// One malformed entry discards the whole list: refresh() then ends with nothing pending and
// status() with nothing found.
std::vector<MulticamInstall> decodeInstalls(const Json& result) {
  if (!result.is_object()) bad("result: expected an object");
  const Json& installs = member(result, "installs");
  if (!installs.is_array()) bad("installs: expected an array");
  std::vector<MulticamInstall> out;
  for (const auto& i : installs) out.push_back(MulticamInstall::fromJson(i));
  return out;
}

bool decodeOpened(const Json& result) {
  if (!result.is_object()) bad("result: expected an object");
  return boolMember(result, "opened");
}

// The daemon through DaemonClient: each call resumes the awaiting task with its outcome.
class ClientCalling final : public DaemonCalling {
 public:
  explicit ClientCalling(DaemonClient client) : client_(std::move(client)) {}

  // Awaitable for one request. The callback shares ownership of the outcome, so it can write it
  // whatever has become of this object, and it stores it before resuming because await_resume()
  // reads it at once.
  struct Call {
    const DaemonClient& client;
    std::string method;
    DaemonParams params;
    std::shared_ptr<RawOutcome> out = std::make_shared<RawOutcome>();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      auto resume = std::make_shared<ui::Resumption>(h);
      auto out_ = out;
      client.callRaw(method, ::tovrin::DaemonParams(params.begin(), params.end()),
                     [resume, out_](RawOutcome o) {
                       *out_ = std::move(o);
                       (*resume)();
                     });
    }
    Json await_resume() {
      if (!out->result) throw std::runtime_error(out->error.message);
      return *out->result;
    }
  };

  ui::Task<Json> call(const std::string& method, const DaemonParams& params) override {
    Call call{client_, method, params};
    nlohmann::json result = co_await call;
    co_return result;
  }

 private:
  DaemonClient client_;
};

}  // namespace

// An absent `missing` means not known to be complete: enable false with cameras [] is ready, while
// no `missing` at all, or cameras [2], is not.
bool MulticamInstall::ready() const { return missing && !missing->enable && missing->cameras.empty(); }

MulticamInstall MulticamInstall::fromJson(const Json& j) {
  if (!j.is_object()) bad("install: expected an object");
  MulticamInstall m;
  m.name = stringMember(j, "name");
  m.appPath = stringMember(j, "appPath");
  m.channel = stringMember(j, "channel");
  m.connected = boolMember(j, "connected");
  if (auto it = j.find("missing"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) bad("missing: expected an object");
    Missing missing;
    missing.enable = boolMember(*it, "enable");
    const Json& cameras = member(*it, "cameras");
    if (!cameras.is_array()) bad("cameras: expected an array");
    for (const auto& c : cameras) missing.cameras.push_back(integer(c, "cameras"));
    m.missing = std::move(missing);
  }
  if (auto it = j.find("modes"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) bad("modes: expected true or false");
    m.modes = it->get<bool>();
  }
  m.suggestedKey = optionalInteger(j, "suggestedKey");
  m.enableKey = optionalInteger(j, "enableKey");
  return m;
}

std::shared_ptr<DaemonCalling> makeDaemonCalling(ui::Clock& clock, std::optional<std::uint16_t> port) {
  if (port) return std::make_shared<ClientCalling>(DaemonClient::forTestPort("tovrin-installer", *port, clock));
  return std::make_shared<ClientCalling>(DaemonClient("tovrin-installer", clock));
}

MulticamSetup::MulticamSetup(QObject* parent)
    : MulticamSetup(Services{makeDaemonCalling(ui::systemClock()),
                             {desktop::systemWindowSystem(), desktop::systemWorkspace(), ui::systemClock()}},
                    parent) {}

MulticamSetup::MulticamSetup(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

MulticamSetup::~MulticamSetup() { stop(); }

QString MulticamSetup::title() {
  static const QString t = ui::localized(QStringLiteral("Set Up Multi-Cam"));
  return t;
}

bool MulticamSetup::watching() const { return watch_ && !watch_->cancelled(); }

// Like the setters below, stores the value before emitting, so a slot reads the new one. Nothing
// compares old and new, so each poll that finds the installation emits activeChanged even when
// nothing changed.
void MulticamSetup::setPending(std::vector<MulticamInstall> v) {
  pending_ = std::move(v);
  emit pendingChanged();
}
void MulticamSetup::setActive(std::optional<MulticamInstall> v) {
  active_ = std::move(v);
  emit activeChanged();
}
void MulticamSetup::setOpened(std::optional<bool> v) {
  opened_ = v;
  emit openedChanged();
}
void MulticamSetup::setScreen(std::optional<desktop::Screen> v) {
  screen_ = std::move(v);
  emit screenChanged();
}

ui::Task<void> MulticamSetup::refresh() {
  QPointer<MulticamSetup> self(this);
  // This copy keeps the daemon object alive across the await even if the model is destroyed
  // meanwhile.
  std::shared_ptr<DaemonCalling> daemon = services_.daemon;
  std::vector<MulticamInstall> pending;
  try {
    Json result = co_await daemon->call(kShortcutsMethod, kNoParams);
    for (auto& install : decodeInstalls(result))
      if (!install.ready()) pending.push_back(std::move(install));
  } catch (const std::exception&) {
    pending.clear();  // unreachable, slow, failing or malformed: nothing to set up
  }
  if (self) self->setPending(std::move(pending));
}

ui::Task<std::optional<MulticamInstall>> MulticamSetup::status(const MulticamInstall& install) {
  std::shared_ptr<DaemonCalling> daemon = services_.daemon;
  // Copied before the await because install is a reference. No member is read after that point, so
  // the model may be gone by then.
  const std::string appPath = install.appPath;
  std::optional<MulticamInstall> found;
  try {
    Json result = co_await daemon->call(kShortcutsMethod, kNoParams);
    for (auto& i : decodeInstalls(result))
      if (i.appPath == appPath) {
        found = std::move(i);
        break;
      }
  } catch (const std::exception&) {
    found.reset();
  }
  // None means that the call failed or that the path was not listed; watchInstall() then keeps the
  // last active_ and polls again.
  co_return found;
}

void MulticamSetup::open(const MulticamInstall& install) {
  stop();
  setActive(install);
  setOpened(std::nullopt);

  // Stays empty when the bundle cannot be read; the prefix test below then fails, so nothing is
  // launched although tracking still starts.
  std::string identifier;
  if (auto bundle = desktop::readBundle(install.appPath)) identifier = bundle->identifier;
  premiereWindow_ = std::make_unique<glow::AppWindowTracker>(identifier, true, services_.desktop);
  emit premiereWindowChanged();
  QPointer<MulticamSetup> self(this);
  screenWatch_ = connect(premiereWindow_.get(), &glow::AppWindowTracker::screenChanged, this,
                         [self](const desktop::Screen& s) {
                           if (self) self->setScreen(s);
                         });
  setScreen(premiereWindow_->screen());  // the subscription delivers the current value at once
  premiereWindow_->start();
  companion_ = true;
  emit companionChanged();

  // Only a real Premiere bundle is launched: the path comes from a local socket anyone could
  // have answered on.
  if (identifier.rfind(kPremiereIdentifierPrefix, 0) == 0)
    services_.desktop.workspace.open(install.appPath, {}, /*activate=*/true);

  // Each open() gets its own token. watch_ must be set before the coroutine starts, since the
  // watch clears it when it ends; set afterwards, it could outlast a watch that had already
  // finished.
  ui::CancelToken token;
  watch_ = token;
  watchInstall(install, token);
}

void MulticamSetup::stop() {
  if (watch_) {
    watch_->cancel();
    watch_.reset();
  }
  // The tracker is stopped but not destroyed, so a pointer from premiereWindow() stays valid until
  // the next open() replaces it or the model goes.
  if (premiereWindow_) {
    premiereWindow_->stop();
    premiereWindow_->setOnWindow({});
  }
  QObject::disconnect(screenWatch_);
  screenWatch_ = {};
}

ui::Task<bool> MulticamSetup::next() {
  QPointer<MulticamSetup> self(this);
  stop();
  co_await refresh();
  // self is tested first because the model may have been destroyed during the await. An empty list
  // can also mean that the daemon failed.
  if (!self || self->pending_.empty()) co_return false;
  // Copied because open() emits signals while still using its reference, and a slot that replaced
  // pending_ would leave that dangling.
  MulticamInstall first = self->pending_.front();
  self->open(first);
  co_return true;
}

bool MulticamSetup::dialogShowing() const {
  if (!premiereWindow_) return false;
  // The layer alone decides, so a modal panel of any kind in front counts as the dialog.
  auto w = premiereWindow_->frontWindow();
  return w && w->layer == desktop::modalPanelLayer();
}

ui::Task<void> MulticamSetup::watchInstall(MulticamInstall install, ui::CancelToken token) {
  QPointer<MulticamSetup> self(this);
  ui::Clock& clock = services_.desktop.clock;
  const double start = clock.now();
  // Every write and call checks the token first: after stop() or another open() this watch
  // neither calls the daemon nor touches the fields the new setup owns.
  auto over = [&] { return token.cancelled() || !self; };
  for (;;) {
    if (over()) break;
    std::optional<MulticamInstall> current = co_await self->status(install);
    if (over()) break;
    if (current) {
      self->setActive(*current);
      if (current->ready()) break;
      // !opened_ tests for "no value yet", not for false. requestDialog() leaves a value unless
      // the watch is over, so it runs once per watch; later passes just poll until the
      // installation is ready.
      if (!self->opened_ && current->connected) {
        co_await self->requestDialog(install, token);
        if (over()) break;
      }
    }
    // Matters while the installation has not connected: at 90.5 s without an answer opened_
    // becomes false, and connecting after that no longer triggers a dialog request.
    if (!self->opened_ && clock.now() - start > kGiveUpAfter_s) self->setOpened(false);
    co_await ui::sleep(clock, kPollPause_s, token);
  }
  // After another open(), watch_ holds the newer token, which this older watch must not clear.
  if (self && self->watch_ && *self->watch_ == token) self->watch_.reset();
}

// Retries only when the daemon reports the dialog opened but no modal panel shows up; a refusal or
// a failed call ends it at once. The waits add up to at most 3 x 10 x 0.3 = 9 s, during which
// watchInstall() does not poll.
ui::Task<void> MulticamSetup::requestDialog(MulticamInstall install, ui::CancelToken token) {
  QPointer<MulticamSetup> self(this);
  ui::Clock& clock = services_.desktop.clock;
  std::shared_ptr<DaemonCalling> daemon = services_.daemon;
  auto over = [&] { return token.cancelled() || !self; };
  for (int call = 1; call <= kDialogCalls; ++call) {
    // Needed before the first call too: a slot on the activeChanged just emitted by watchInstall()
    // may have called stop().
    if (over()) co_return;
    bool opened = false;
    const DaemonParams params{{"appPath", install.appPath}};
    try {
      Json result = co_await daemon->call(kOpenDialogMethod, params);
      opened = decodeOpened(result);
    } catch (const std::exception&) {
      opened = false;
    }
    if (over()) co_return;
    if (!opened) {
      self->setOpened(false);
      co_return;
    }
    // Sleeps before each look, so a panel that appears 1 s after the reply is seen at the fourth
    // check, at about 1.2 s.
    for (int check = 0; check < kDialogChecks; ++check) {
      co_await ui::sleep(clock, kDialogCheckInterval_s, token);
      if (over()) co_return;
      if (self->dialogShowing()) {
        self->setOpened(true);
        co_return;
      }
    }
  }
  if (!over()) self->setOpened(false);
}

}  // namespace tovrin::installer
