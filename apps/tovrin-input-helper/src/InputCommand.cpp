/*
 * Turns a shortcut request into X key strokes and sends them to one Premiere process.
 * InputCommand::send() runs the checks in order and stops at the first failure, whose message
 * becomes the result's error. shortcutEvents() builds a sequence that knows nothing of X,
 * keyStrokes() translates it for the layout, and the sink delivers it. Both steps finish before
 * anything is sent, so a bad modifier leaves no key pressed.
 */
#include "InputCommand.h"

#include "PremiereProcess.h"

namespace tovrin::input {
namespace {

// X keysym of the key each modifier is posted as (see the header for why).
std::uint32_t modifierKeySym(ModifierKey m) {
  switch (m) {
    case ModifierKey::command: return 0xffe3;   // Control_L
    case ModifierKey::control: return 0xffeb;   // Super_L
    case ModifierKey::option: return 0xffe9;    // Alt_L
    case ModifierKey::shift: return 0xffe1;     // Shift_L
    case ModifierKey::function: return 0;
  }
  return 0;
}

// Names of the real X modifiers whose masks go into an event's state. They must agree with
// modifierKeySym(): a shortcut that presses Super_L has to carry the Mod4 mask.
const char* modifierRealName(ModifierKey m) {
  switch (m) {
    case ModifierKey::command: return "Control";
    case ModifierKey::control: return "Mod4";
    case ModifierKey::option: return "Mod1";
    case ModifierKey::shift: return "Shift";
    case ModifierKey::function: return nullptr;
  }
  return nullptr;
}

std::uint16_t xState(std::uint64_t flags, const desktop::KeyboardLayout& layout) {
  // Starts from the layout's group bits, so even a stroke without modifiers carries the group. Fn
  // is left out of the loop below because it has no modifier name to look up.
  std::uint16_t state = layout.groupStateBits();
  for (ModifierKey m : {ModifierKey::command, ModifierKey::control, ModifierKey::option, ModifierKey::shift})
    if (flags & modifierFlag(m)) state |= layout.modifierMask(modifierRealName(m));
  return state;
}

}  // namespace

// "function" is not accepted as a name; Fn enters a sequence only through the key's needsFunction.
std::optional<ModifierKey> modifierNamed(const std::string& name) {
  if (name == "command") return ModifierKey::command;
  if (name == "option") return ModifierKey::option;
  if (name == "shift") return ModifierKey::shift;
  if (name == "control") return ModifierKey::control;
  return std::nullopt;
}

std::uint64_t modifierFlag(ModifierKey m) {
  switch (m) {
    case ModifierKey::command: return kFlagCommand;
    case ModifierKey::option: return kFlagOption;
    case ModifierKey::shift: return kFlagShift;
    case ModifierKey::control: return kFlagControl;
    case ModifierKey::function: return kFlagFunction;
  }
  return 0;
}

// For a key that needs Shift and the request "command", the list becomes command, shift. The flags
// then run 0x100000, 0x120000 for the presses, 0x120000 for key down and key up, and 0x100000, 0
// for the releases.
std::optional<std::vector<ShortcutEvent>> shortcutEvents(const PremiereShortcutKey& key,
                                                         const std::vector<std::string>& modifiers) {
  std::vector<ModifierKey> list;
  for (const std::string& name : modifiers) {
    std::optional<ModifierKey> m = modifierNamed(name);
    if (!m) return std::nullopt;
    list.push_back(*m);   // repeated names are kept as given
  }
  bool hasShift = false;
  for (ModifierKey m : list) hasShift = hasShift || m == ModifierKey::shift;
  if (key.needsShift && !hasShift) list.push_back(ModifierKey::shift);
  if (key.needsFunction) list.push_back(ModifierKey::function);

  std::vector<ShortcutEvent> events;
  std::uint64_t flags = 0;
  for (ModifierKey m : list) {
    flags |= modifierFlag(m);
    events.push_back({ShortcutEvent::Type::modifierDown, m, flags});
  }
  events.push_back({ShortcutEvent::Type::keyDown, std::nullopt, flags});
  events.push_back({ShortcutEvent::Type::keyUp, std::nullopt, flags});
  // Walking the list backwards releases the last pressed modifier first. The flag is cleared
  // before the event is stored, since an event carries the flags in force after it.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    flags &= ~modifierFlag(*it);
    events.push_back({ShortcutEvent::Type::modifierUp, *it, flags});
  }
  return events;
}

// ShortcutEvent holds the flags after an event, while X reports the state before it, so each
// stroke uses the flags of the event preceding it. For command plus a key, the Control press
// carries no Control mask, while the key press, key release and Control release all do.
std::optional<std::vector<desktop::KeyStroke>> keyStrokes(const std::vector<ShortcutEvent>& events,
                                                          std::uint16_t keyCode,
                                                          const desktop::KeyboardLayout& layout) {
  std::vector<desktop::KeyStroke> strokes;
  std::uint64_t before = 0;
  for (const ShortcutEvent& e : events) {
    std::uint64_t flagsBefore = before;
    // Updated before either `continue`, so key events and dropped Fn events also advance the flags
    // for the next stroke.
    before = e.flags;
    bool press = e.type == ShortcutEvent::Type::modifierDown || e.type == ShortcutEvent::Type::keyDown;
    if (e.type == ShortcutEvent::Type::keyDown || e.type == ShortcutEvent::Type::keyUp) {
      strokes.push_back({keyCode, press, xState(flagsBefore, layout)});
      continue;
    }
    // Reading the modifier without a check relies on each modifier event carrying one, as those
    // from shortcutEvents() do. Fn must be skipped before the lookup, because its keysym is 0.
    if (*e.modifier == ModifierKey::function) continue;
    std::optional<std::uint32_t> kc = layout.keycodeFor(modifierKeySym(*e.modifier));
    if (!kc) return std::nullopt;
    strokes.push_back({*kc, press, xState(flagsBefore, layout)});
  }
  return strokes;
}

// With no match and two observed programs the text reads "Expected one Premiere process at /opt/a;
// found 0. Observed: unknown [pid 41], /opt/b [pid 57]". An empty list leaves nothing after
// "Observed: ".
std::string premiereCountMessage(const std::string& standardizedPath, size_t found,
                                 const std::vector<desktop::RunningProgram>& observed) {
  std::string s = "Expected one Premiere process at " + standardizedPath + "; found " + std::to_string(found) +
                  ". Observed: ";
  bool first = true;
  for (const auto& p : observed) {
    if (!first) s += ", ";
    first = false;
    s += (p.bundlePath.empty() ? std::string("unknown") : standardizePath(p.bundlePath)) + " [pid " +
         std::to_string(p.pid) + "]";
  }
  return s;
}

// Drops a broken poster and opens a new one in the same call. A failed open leaves poster_ null,
// so the next call tries again. The other methods go through here before they touch poster_.
bool XKeySink::ready() {
  if (poster_ && poster_->broken()) poster_.reset();
  if (!poster_) poster_ = desktop::KeyPoster::open();
  return poster_ != nullptr;
}

std::optional<std::uint32_t> XKeySink::targetWindow(pid_t pid) {
  return ready() ? poster_->targetWindow(pid) : std::nullopt;
}

bool XKeySink::send(std::uint32_t window, const std::vector<desktop::KeyStroke>& strokes) {
  return ready() && poster_->send(window, strokes);
}

// Gives 0 without a connection, which matches no running program's pid in the comparisons made by
// send().
pid_t XKeySink::activePid() { return ready() ? poster_->activeWindowPid() : 0; }

InputResult InputCommand::send(const InputRequest& request, InputCommandEnvironment& env) {
  InputResult result;
  if (!env.trusted()) {
    result.error = kPermissionRequired;
    return result;
  }
  std::string path = standardizePath(request.appPath);
  std::vector<desktop::RunningProgram> programs = env.runningPrograms();
  std::vector<desktop::RunningProgram> premieres = PremiereProcess::running(path, programs);
  // None and several are both refused, since with several there is no telling which one should get
  // the keys. The result's pid is filled in only after this check.
  if (premieres.size() != 1) {
    result.error = premiereCountMessage(path, premieres.size(), PremiereProcess::observed(programs));
    return result;
  }
  pid_t pid = premieres.front().pid;
  result.pid = static_cast<std::int32_t>(pid);
  // Used for the failures after the pid is known, so they also report whether the program is in
  // front. A missing sink counts as not in front.
  auto fail = [&](const char* message) {
    result.premiereFrontmost = env.sink && env.sink->activePid() == pid;
    result.error = message;
    return result;
  };

  // The shared pointer is held until the function returns, which keeps the `layout` reference
  // below valid and has the key and the modifiers resolved on the same layout.
  std::shared_ptr<const KeyboardMap> keyboard = env.keyboard ? env.keyboard() : nullptr;
  std::optional<PremiereShortcutKey> key = keyboard ? keyboard->resolve(request.virtualKey) : std::nullopt;
  if (!key || !keyboard->layout) return fail(kKeyNotMapped);
  const desktop::KeyboardLayout& layout = *keyboard->layout;
  // The key events need the X connection and a window of the target to receive them.
  if (!env.sink || !env.sink->ready()) return fail(kKeyboardEventFailed);
  std::optional<std::uint32_t> window = env.sink->targetWindow(pid);
  if (!window) return fail(kKeyboardEventFailed);
  std::optional<std::vector<ShortcutEvent>> events = shortcutEvents(*key, request.modifiers);
  if (!events) return fail(kUnsupportedModifier);
  std::optional<std::vector<desktop::KeyStroke>> strokes = keyStrokes(*events, key->keyCode, layout);
  if (!strokes) return fail(kModifierEventFailed);
  if (!env.sink->send(*window, *strokes)) return fail(kKeyboardEventFailed);
  result.posted = true;
  // Asked after the strokes were sent, so it tells which program is active then, not before.
  result.premiereFrontmost = env.sink->activePid() == pid;
  return result;
}

}  // namespace tovrin::input
