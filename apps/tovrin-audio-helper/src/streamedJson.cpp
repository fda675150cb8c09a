/*
 * Stands in for large arrays inside a JSON tree and expands them late. lazyArrayValue files the
 * array in a process-wide registry and returns an empty binary value whose subtype is the array's
 * id; lookup turns such a value back into the array. streamPretty walks the tree with emit, which
 * asks an array for one element at a time and sends the text through Writer's buffer to the sink.
 * materialize walks the tree in the same way but builds an ordinary one in memory.
 */
#include "streamedJson.h"

#include <map>
#include <mutex>
#include <string>

namespace tovrin::audio {
namespace {

constexpr std::size_t kChunk = 1 << 16;

// Guarded by mutex. Nothing here erases an entry, so an array and whatever its element callback
// captures last as long as the process.
struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<const LazyArray>> arrays;
  std::uint64_t next = 1;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: markers may outlive static teardown
  return *r;
}

// The lock ends on return and the caller holds its own shared_ptr, so an element callback may
// itself call lazyArrayValue without deadlocking.
std::shared_ptr<const LazyArray> lookup(const json::Value& v) {
  if (!v.is_binary() || !v.get_binary().has_subtype()) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.arrays.find(v.get_binary().subtype());
  return it == r.arrays.end() ? nullptr : it->second;
}

class Writer {
 public:
  explicit Writer(const std::function<void(std::string_view)>& sink) : sink_(sink) { buf_.reserve(kChunk + 4096); }
  void put(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) flush();
  }
  // Skips the size check; the next string put flushes, so pieces can run somewhat past kChunk.
  void put(char c) { buf_.push_back(c); }
  void newline(int level) {
    buf_.push_back('\n');
    buf_.append(static_cast<std::size_t>(level) * 2, ' ');
  }
  // A subtree rendered by the platform's emitter at indent 0, placed at `level`.
  void putIndented(const std::string& rendered, int level) {
    // JSON escapes line breaks inside strings, so a raw one here is layout and can be followed by
    // the extra indent: at level 2, four spaces.
    std::size_t from = 0;
    for (;;) {
      std::size_t nl = rendered.find('\n', from);
      if (nl == std::string::npos) {
        put(std::string_view(rendered).substr(from));
        return;
      }
      put(std::string_view(rendered).substr(from, nl - from));
      newline(level);
      from = nl + 1;
    }
  }
  void flush() {
    if (!buf_.empty()) sink_(buf_);
    buf_.clear();
  }

 private:
  const std::function<void(std::string_view)>& sink_;
  std::string buf_;
};

void emit(Writer& w, const json::Value& v, int level) {
  if (auto lazy = lookup(v)) {
    if (lazy->size == 0) {
      w.put("[]");
      return;
    }
    w.put('[');
    for (std::size_t i = 0; i < lazy->size; ++i) {
      if (i) w.put(',');
      w.newline(level + 1);
      json::Value element = lazy->element(i);
      // An element with a marker inside must go through emit, since json::pretty would see only
      // the binary value; others are rendered whole.
      if (containsLazyArray(element)) emit(w, element, level + 1);
      else w.putIndented(json::pretty(element), level + 1);
    }
    w.newline(level);
    w.put(']');
  } else if (v.is_object()) {
    if (v.empty()) {
      w.put("{}");
      return;
    }
    w.put('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) w.put(',');
      first = false;
      w.newline(level + 1);
      w.put(json::pretty(json::Value(it.key())));
      w.put(" : ");
      emit(w, it.value(), level + 1);
    }
    w.newline(level);
    w.put('}');
  } else if (v.is_array()) {
    if (v.empty()) {
      w.put("[]");
      return;
    }
    w.put('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.put(',');
      first = false;
      w.newline(level + 1);
      emit(w, e, level + 1);
    }
    w.newline(level);
    w.put(']');
  } else {
    w.put(json::pretty(v));  // scalars: the platform's strings, numbers and refusals
  }
}

}  // namespace

json::Value lazyArrayValue(std::shared_ptr<const LazyArray> array) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::uint64_t id = r.next++;
  r.arrays[id] = std::move(array);
  return json::Value::binary({}, id);
}

bool isLazyArray(const json::Value& value) { return lookup(value) != nullptr; }

bool containsLazyArray(const json::Value& value) {
  if (value.is_binary()) return isLazyArray(value);
  if (value.is_object() || value.is_array()) {
    for (const auto& e : value)
      if (containsLazyArray(e)) return true;
  }
  return false;
}

json::Value materialize(const json::Value& value) {
  if (auto lazy = lookup(value)) {
    json::Value arr = json::Value::array();
    // Elements may hold markers themselves, hence the recursion.
    for (std::size_t i = 0; i < lazy->size; ++i) arr.push_back(materialize(lazy->element(i)));
    return arr;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = materialize(it.value());
    return out;
  }
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : value) out.push_back(materialize(e));
    return out;
  }
  return value;
}

void streamPretty(const json::Value& value, const std::function<void(std::string_view)>& sink) {
  Writer w(sink);
  emit(w, value, 0);
  // Sends the remainder below kChunk; if emit throws, it is not sent, though earlier pieces may
  // have been.
  w.flush();
}

}  // namespace tovrin::audio
