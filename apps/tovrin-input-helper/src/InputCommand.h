#pragma once
// A shortcut request: checks the permission, finds the one Premiere at the request's path,
// resolves the key on the keyboard layout in force and posts the modifier presses, the key press
// and release and the modifier releases (reverse order) to that program's own window.
//
// Modifiers on Linux: the request names the keys of Premiere's macOS shortcuts. What "command"
// does there, Control does in Linux programs, so "command" is posted as Control; "control" is
// posted as Super so the two stay different keys; "option" is Alt and "shift" Shift. Fn has no
// X counterpart: it stays in the event sequence and is left out when the keys are sent.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "InputProtocol.h"
#include "PremiereShortcutKey.h"
#include "desktop/keyEvents.h"
#include "desktop/keyboardLayout.h"
#include "desktop/workspace.h"

namespace tovrin::input {

enum class ModifierKey { command, option, shift, control, function };

// Event flags of the sequence (the values of the macOS event flags the request's names mean).
inline constexpr std::uint64_t kFlagCommand = 0x100000, kFlagOption = 0x80000, kFlagShift = 0x20000,
                                kFlagControl = 0x40000, kFlagFunction = 0x800000;

// One event of a shortcut, before it is turned into X key events.
struct ShortcutEvent {
  enum class Type { modifierDown, keyDown, keyUp, modifierUp };
  Type type = Type::keyDown;
  std::optional<ModifierKey> modifier;   // for modifier events
  std::uint64_t flags = 0;               // the flags in force after the event
  bool operator==(const ShortcutEvent&) const = default;
};

// Modifier names as requests give them, exact lower case; none for any other name.
std::optional<ModifierKey> modifierNamed(const std::string& name);
std::uint64_t modifierFlag(ModifierKey m);

// Steps 5-10: the modifiers of the request in order (Shift appended when the key needs it and
// none is given, Fn appended for function keys), then the event sequence. None when a name is
// not a modifier.
std::optional<std::vector<ShortcutEvent>> shortcutEvents(const PremiereShortcutKey& key,
                                                         const std::vector<std::string>& modifiers);

// The X events for a sequence on `layout`: modifier presses and releases become KeyPress and
// KeyRelease of the modifier's key, each event's state is the modifiers in force before it
// with the layout's group, and Fn events are dropped. None when a modifier key has no keycode on the layout.
std::optional<std::vector<desktop::KeyStroke>> keyStrokes(const std::vector<ShortcutEvent>& events,
                                                          std::uint16_t keyCode,
                                                          const desktop::KeyboardLayout& layout);

// Where the keys go. The real one is a desktop::KeyPoster on its own X connection.
class KeySink {
 public:
  virtual ~KeySink() = default;
  // False when no X connection could be made.
  virtual bool ready() = 0;
  virtual std::optional<std::uint32_t> targetWindow(pid_t pid) = 0;
  virtual bool send(std::uint32_t window, const std::vector<desktop::KeyStroke>& strokes) = 0;
  virtual pid_t activePid() = 0;
};

// A KeySink on a KeyPoster opened on first use (and again after its connection broke).
class XKeySink final : public KeySink {
 public:
  bool ready() override;
  std::optional<std::uint32_t> targetWindow(pid_t pid) override;
  bool send(std::uint32_t window, const std::vector<desktop::KeyStroke>& strokes) override;
  pid_t activePid() override;

 private:
  std::unique_ptr<desktop::KeyPoster> poster_;
};

struct InputCommandEnvironment {
  std::function<bool()> trusted;
  std::function<std::vector<desktop::RunningProgram>()> runningPrograms;
  // The layout in force and its character map, one pair for the whole request.
  std::function<std::shared_ptr<const KeyboardMap>()> keyboard;
  KeySink* sink = nullptr;
};

struct InputCommand {
  static InputResult send(const InputRequest& request, InputCommandEnvironment& environment);
};

// "Expected one Premiere process at <path>; found <n>. Observed: <path or unknown> [pid <n>], ..."
std::string premiereCountMessage(const std::string& standardizedPath, size_t found,
                                 const std::vector<desktop::RunningProgram>& observed);

inline constexpr const char* kPermissionRequired = "Accessibility permission is required for Tovrin";
inline constexpr const char* kKeyNotMapped = "Premiere shortcut key could not be mapped to the current keyboard layout";
inline constexpr const char* kKeyboardEventFailed = "Could not create keyboard event";
inline constexpr const char* kUnsupportedModifier = "Unsupported modifier";
inline constexpr const char* kModifierEventFailed = "Could not create modifier event";

}  // namespace tovrin::input
