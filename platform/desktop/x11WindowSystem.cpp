#include "desktop/x11WindowSystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace tovrin::desktop {

namespace {

// Owns one xcb reply (or error) and frees it on every path.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// The atoms of one connection, interned together at connect time.
enum AtomId {
  NET_CLIENT_LIST_STACKING, NET_WM_PID, NET_WM_WINDOW_TYPE, NET_WM_STATE, WM_STATE, NET_ACTIVE_WINDOW, NET_WORKAREA, NET_CURRENT_DESKTOP,
  NET_SUPPORTING_WM_CHECK,
  TYPE_DESKTOP, TYPE_DOCK, TYPE_MENU, TYPE_DROPDOWN_MENU, TYPE_POPUP_MENU, TYPE_TOOLTIP,
  TYPE_NOTIFICATION, TYPE_COMBO, TYPE_DND, TYPE_DIALOG,
  STATE_ABOVE, STATE_BELOW, STATE_MODAL,
  ATOM_COUNT
};
constexpr const char* kAtomNames[ATOM_COUNT] = {
  "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "WM_STATE", "_NET_ACTIVE_WINDOW", "_NET_WORKAREA",
  "_NET_CURRENT_DESKTOP", "_NET_SUPPORTING_WM_CHECK",
  "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_MENU",
  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
  "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND", "_NET_WM_WINDOW_TYPE_DIALOG",
  "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW", "_NET_WM_STATE_MODAL",
};

constexpr uint32_t kMaxPropertyWords = 1 << 16;

std::vector<uint32_t> words(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 32 || r->type == XCB_NONE) return {};
  auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
  int n = xcb_get_property_value_length(r) / 4;
  return std::vector<uint32_t>(v, v + std::max(0, n));
}

std::string bytes(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 8 || r->type == XCB_NONE) return {};
  int n = xcb_get_property_value_length(r);
  return std::string(static_cast<const char*>(xcb_get_property_value(r)), size_t(std::max(0, n)));
}

}  // namespace

struct X11WindowSystem::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  uint16_t rootWidth = 0, rootHeight = 0;
  uint32_t resourceIdMask = 0;  // the bits of an id that name the resource within its client
  xcb_atom_t atoms[ATOM_COUNT] = {};
  bool xres = false;
  bool randr15 = false;
  // Root child (frame) of each client seen so far. A window manager reparents a client once,
  // when it manages it; an entry is used only while its frame is still a root child.
  std::map<xcb_window_t, xcb_window_t> frameCache;
  std::map<xcb_atom_t, std::string> atomNames;  // monitor names; an atom's name never changes

  explicit Impl(const std::string& display) {
    int screenNumber = 0;
    c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) return;
    const xcb_setup_t* setup = xcb_get_setup(c);
    resourceIdMask = setup->resource_id_mask;
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    root = it.data->root;
    rootWidth = it.data->width_in_pixels;
    rootHeight = it.data->height_in_pixels;

    // Every atom request first, then the replies.
    xcb_intern_atom_cookie_t cookies[ATOM_COUNT];
    for (int i = 0; i < ATOM_COUNT; ++i)
      cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    xcb_res_query_version_cookie_t resVersion{};
    xcb_randr_query_version_cookie_t randrVersion{};
    if (res && res->present) resVersion = xcb_res_query_version(c, 1, 2);
    if (randr && randr->present) randrVersion = xcb_randr_query_version(c, 1, 5);
    for (int i = 0; i < ATOM_COUNT; ++i) {
      Owned<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], nullptr));
      atoms[i] = r ? r->atom : XCB_NONE;
    }
    if (res && res->present) {
      Owned<xcb_res_query_version_reply_t> v(xcb_res_query_version_reply(c, resVersion, nullptr));
      xres = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
    }
    if (randr && randr->present) {
      Owned<xcb_randr_query_version_reply_t> v(
          xcb_randr_query_version_reply(c, randrVersion, nullptr));
      randr15 = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
    }
  }
  ~Impl() {
    if (c) xcb_disconnect(c);
  }

  bool ok() const { return c && !xcb_connection_has_error(c) && root != XCB_NONE; }

  // Errors of requests without replies land in the event queue; nothing else is selected.
  void drainEvents() {
    while (auto* e = xcb_poll_for_event(c)) std::free(e);
  }

  xcb_get_property_cookie_t getProperty(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    return xcb_get_property(c, 0, w, prop, type, 0, kMaxPropertyWords);
  }
  // The reply of a property request; none when the window is gone or the property is missing.
  Owned<xcb_get_property_reply_t> propertyReply(xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* err = nullptr;
    Owned<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, &err));
    std::free(err);
    return r;
  }

  // `dialogOfItsProgram`: the window is a dialog transient for another window of its own
  // program. Such a dialog is a modal panel even without the modal state: toolkits other than
  // Qt (Tk, some GTK dialogs) block their program with a grab and set only the type and the
  // transient hint.
  std::int64_t layerOf(const std::vector<uint32_t>& types, const std::vector<uint32_t>& states,
                       bool overrideRedirect, bool dialogOfItsProgram) const {
    for (AtomId t : {TYPE_MENU, TYPE_DROPDOWN_MENU, TYPE_POPUP_MENU, TYPE_TOOLTIP, TYPE_NOTIFICATION,
                  TYPE_COMBO, TYPE_DND})
      if (has(types, t)) return kPopupLayer;
    if (has(types, TYPE_DOCK)) return kDockLayer;
    if (overrideRedirect && types.empty()) return kPopupLayer;
    if (has(states, STATE_MODAL) || dialogOfItsProgram) return kModalPanelLayer;
    if (has(states, STATE_ABOVE)) return kFloatingLayer;
    if (has(states, STATE_BELOW)) return kBelowLayer;
    return kNormalLayer;
  }
  bool has(const std::vector<uint32_t>& v, AtomId a) const {
    return atoms[a] != XCB_NONE && std::find(v.begin(), v.end(), atoms[a]) != v.end();
  }

  // Root child (the window manager's frame) of each client, keyed by root child. Clients whose
  // cached frame is still a root child keep it; the others are found by walking their parents
  // level by level, each level's requests pipelined.
  std::map<xcb_window_t, xcb_window_t> framesOf(const std::vector<xcb_window_t>& clients,
                                                const std::vector<xcb_window_t>& rootChildren) {
    std::vector<xcb_window_t> sortedChildren(rootChildren);
    std::sort(sortedChildren.begin(), sortedChildren.end());
    auto isRootChild = [&](xcb_window_t w) {
      return std::binary_search(sortedChildren.begin(), sortedChildren.end(), w);
    };
    std::map<xcb_window_t, xcb_window_t> clientOfFrame, cache;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> walking;  // client, current window
    for (auto w : clients) {
      auto cached = frameCache.find(w);
      if (cached != frameCache.end() && isRootChild(cached->second)) {
        clientOfFrame[cached->second] = w;
        cache[w] = cached->second;
      } else {
        walking.emplace_back(w, w);
      }
    }
    for (int depth = 0; depth < 8 && !walking.empty(); ++depth) {
      std::vector<xcb_query_tree_cookie_t> cookies;
      cookies.reserve(walking.size());
      for (auto& [client, cur] : walking) cookies.push_back(xcb_query_tree(c, cur));
      std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
      for (size_t i = 0; i < walking.size(); ++i) {
        xcb_generic_error_t* err = nullptr;
        Owned<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, cookies[i], &err));
        std::free(err);
        if (!r) continue;  // gone
        if (r->parent == root || r->parent == XCB_NONE) {
          clientOfFrame[walking[i].second] = walking[i].first;
          cache[walking[i].first] = walking[i].second;
        } else {
          next.emplace_back(walking[i].first, r->parent);
        }
      }
      walking = std::move(next);
    }
    frameCache = std::move(cache);  // forget clients that are gone
    return clientOfFrame;
  }

  // `alsoScreens`: the screens too, asked for in the windows' first round trip.
  std::vector<WindowInfo> windows(std::vector<Screen>* alsoScreens = nullptr) {
    if (!ok()) return {};
    drainEvents();
    ScreenCookies screenCookies;
    if (alsoScreens) screenCookies = askScreens();  // sent with the first requests below
    std::vector<WindowInfo> out = readWindows();
    if (alsoScreens) *alsoScreens = readScreens(screenCookies);
    return out;
  }

  std::vector<WindowInfo> readWindows() {
    // 1. Stacking of the root's children and the window manager's client list, together.
    auto treeCookie = xcb_query_tree(c, root);
    auto stackCookie = getProperty(root, atoms[NET_CLIENT_LIST_STACKING], XCB_ATOM_WINDOW);
    Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    auto stacking = propertyReply(stackCookie);
    if (!tree) return {};
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> children(kids, kids + xcb_query_tree_children_length(tree.get()));
    std::vector<uint32_t> clients = words(stacking.get());

    // 2. Which client lives in which root child. With a client list, walk each client up to
    // the root; without one, a root child with WM_STATE is a client, else the first child of
    // it with WM_STATE, else the root child stands for itself.
    std::map<xcb_window_t, xcb_window_t> clientOf;  // root child -> client
    if (!clients.empty()) {
      clientOf = framesOf(std::vector<xcb_window_t>(clients.begin(), clients.end()), children);
    } else {
      std::vector<xcb_get_property_cookie_t> states;
      for (auto w : children) states.push_back(getProperty(w, atoms[WM_STATE], XCB_ATOM_ANY));
      std::vector<xcb_window_t> withoutState;
      for (size_t i = 0; i < children.size(); ++i) {
        auto r = propertyReply(states[i]);
        if (r && r->type != XCB_NONE) clientOf[children[i]] = children[i];
        else withoutState.push_back(children[i]);
      }
      std::vector<xcb_query_tree_cookie_t> subtrees;
      for (auto w : withoutState) subtrees.push_back(xcb_query_tree(c, w));
      std::vector<std::pair<xcb_window_t, xcb_window_t>> candidates;  // root child, child
      for (size_t i = 0; i < withoutState.size(); ++i) {
        xcb_generic_error_t* err = nullptr;
        Owned<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, subtrees[i], &err));
        std::free(err);
        if (!r) continue;
        const xcb_window_t* sub = xcb_query_tree_children(r.get());
        for (int k = 0; k < xcb_query_tree_children_length(r.get()); ++k)
          candidates.emplace_back(withoutState[i], sub[k]);
      }
      std::vector<xcb_get_property_cookie_t> subStates;
      for (auto& [top, child] : candidates)
        subStates.push_back(getProperty(child, atoms[WM_STATE], XCB_ATOM_ANY));
      for (size_t i = 0; i < candidates.size(); ++i) {
        auto r = propertyReply(subStates[i]);
        if (r && r->type != XCB_NONE && !clientOf.count(candidates[i].first))
          clientOf[candidates[i].first] = candidates[i].second;
      }
    }

    // 3. Every request about every root child and its client, then every reply.
    struct Pending {
      xcb_window_t top, client;
      xcb_get_window_attributes_cookie_t attrs;
      xcb_get_geometry_cookie_t geometry;
      xcb_get_property_cookie_t type, state, wmClass, transientFor;
    };
    std::vector<Pending> pending;
    pending.reserve(children.size());
    std::vector<xcb_res_client_id_spec_t> specs;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {  // front to back
      Pending p{};
      p.top = *it;
      auto found = clientOf.find(*it);
      p.client = found != clientOf.end() ? found->second : *it;
      p.attrs = xcb_get_window_attributes(c, p.top);
      p.geometry = xcb_get_geometry(c, p.top);
      p.type = getProperty(p.client, atoms[NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM);
      p.state = getProperty(p.client, atoms[NET_WM_STATE], XCB_ATOM_ATOM);
      p.wmClass = getProperty(p.client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
      p.transientFor = getProperty(p.client, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
      specs.push_back({p.client, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
      pending.push_back(p);
    }
    // One X-Resource request for every window: the server answers for each client it knows
    // (by the client part of the id) and leaves out the others.
    xcb_res_query_client_ids_cookie_t pidsCookie{};
    if (xres && !specs.empty()) pidsCookie = xcb_res_query_client_ids(c, uint32_t(specs.size()), specs.data());

    std::vector<WindowInfo> out;
    // What decides a layer, kept until the owners are known (a dialog's layer depends on the
    // owner of the window it is transient for).
    struct Hints {
      std::vector<uint32_t> types, states;
      bool overrideRedirect = false;
      xcb_window_t transientFor = XCB_NONE;
    };
    std::vector<Hints> hints;
    for (auto& p : pending) {
      xcb_generic_error_t* err = nullptr;
      Owned<xcb_get_window_attributes_reply_t> attrs(
          xcb_get_window_attributes_reply(c, p.attrs, &err));
      std::free(err);
      err = nullptr;
      Owned<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, p.geometry, &err));
      std::free(err);
      auto type = propertyReply(p.type);
      auto state = propertyReply(p.state);
      auto wmClass = propertyReply(p.wmClass);
      auto transientFor = propertyReply(p.transientFor);
      if (!attrs || !geo) continue;  // gone between two requests
      if (attrs->map_state != XCB_MAP_STATE_VIEWABLE ||
          attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        continue;
      auto types = words(type.get());
      if (atoms[TYPE_DESKTOP] != XCB_NONE &&
          std::find(types.begin(), types.end(), atoms[TYPE_DESKTOP]) != types.end())
        continue;

      WindowInfo w;
      w.number = std::int64_t(p.client);
      w.frameWindow = p.top;
      Hints h{std::move(types), words(state.get()), attrs->override_redirect != 0, XCB_NONE};
      if (auto t = words(transientFor.get()); !t.empty()) h.transientFor = t[0];
      const double border = geo->border_width;
      w.frame = Rect{double(geo->x), double(geo->y), geo->width + 2 * border,
                     geo->height + 2 * border};
      std::string cls = bytes(wmClass.get());
      size_t nul = cls.find('\0');
      w.ownerName = cls.substr(0, nul);
      if (nul != std::string::npos) {
        std::string rest = cls.substr(nul + 1);
        w.ownerClass = rest.substr(0, rest.find('\0'));
      }
      out.push_back(std::move(w));
      hints.push_back(std::move(h));
    }

    // Owners: the server's record first.
    std::map<xcb_window_t, pid_t> serverPids;
    if (xres && !specs.empty()) {
      xcb_generic_error_t* err = nullptr;
      Owned<xcb_res_query_client_ids_reply_t> ids(xcb_res_query_client_ids_reply(c, pidsCookie, &err));
      std::free(err);
      if (ids) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem;
             xcb_res_client_id_value_next(&it)) {
          if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
          if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
          uint32_t v = *xcb_res_client_id_value_value(it.data);
          if (v > 0 && v <= 0x7fffffff) serverPids[it.data->spec.client & ~resourceIdMask] = pid_t(v);
        }
      }
    }
    // Windows the server gives no pid for (a remote client, no X-Resource): what they claim.
    std::vector<std::pair<size_t, xcb_get_property_cookie_t>> claims;
    for (size_t i = 0; i < out.size(); ++i) {
      auto number = xcb_window_t(*out[i].number);
      // The server answers with the id base of the client that owns the window.
      if (auto found = serverPids.find(number & ~resourceIdMask); found != serverPids.end()) {
        out[i].pid = found->second;
        continue;
      }
      claims.emplace_back(i, getProperty(number, atoms[NET_WM_PID], XCB_ATOM_CARDINAL));
    }
    for (auto& [i, cookie] : claims) {
      auto v = words(propertyReply(cookie).get());
      if (!v.empty() && v[0] > 0 && v[0] <= 0x7fffffff) out[i].pid = pid_t(v[0]);
    }

    // Layers. A dialog's parent belongs to its program when both come from one connection (the
    // client part of their ids is the same) or when both are listed with the same owner.
    auto ownerOf = [&](xcb_window_t window) -> std::optional<pid_t> {
      for (const auto& w : out)
        if (xcb_window_t(*w.number) == window) return w.pid;
      return std::nullopt;
    };
    for (size_t i = 0; i < out.size(); ++i) {
      const Hints& h = hints[i];
      const auto self = xcb_window_t(*out[i].number);
      bool dialogOfItsProgram = false;
      if (h.transientFor != XCB_NONE && h.transientFor != self && h.transientFor != root &&
          has(h.types, TYPE_DIALOG)) {
        const auto parentOwner = ownerOf(h.transientFor);
        dialogOfItsProgram = (h.transientFor & ~resourceIdMask) == (self & ~resourceIdMask) ||
                             (parentOwner && out[i].pid && *parentOwner == *out[i].pid);
      }
      out[i].layer = layerOf(h.types, h.states, h.overrideRedirect, dialogOfItsProgram);
    }
    return out;
  }

  struct ScreenCookies {
    xcb_randr_get_monitors_cookie_t monitors{};
    xcb_get_property_cookie_t desktop{}, workarea{};
  };
  ScreenCookies askScreens() {
    ScreenCookies k;
    if (randr15) k.monitors = xcb_randr_get_monitors(c, root, 1);
    k.desktop = getProperty(root, atoms[NET_CURRENT_DESKTOP], XCB_ATOM_CARDINAL);
    k.workarea = getProperty(root, atoms[NET_WORKAREA], XCB_ATOM_CARDINAL);
    return k;
  }

  std::vector<Screen> screens() {
    if (!ok()) return {};
    drainEvents();
    return readScreens(askScreens());
  }

  std::vector<Screen> readScreens(const ScreenCookies& k) {
    auto monitorsCookie = k.monitors;
    auto desktopCookie = k.desktop;
    auto workareaCookie = k.workarea;

    struct Monitor { xcb_atom_t name; bool primary; Rect frame; };
    std::vector<Monitor> monitors;
    if (randr15) {
      xcb_generic_error_t* err = nullptr;
      Owned<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(c, monitorsCookie, &err));
      std::free(err);
      if (r)
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
             xcb_randr_monitor_info_next(&it))
          monitors.push_back({it.data->name, it.data->primary != 0,
                              Rect{double(it.data->x), double(it.data->y),
                                   double(it.data->width), double(it.data->height)}});
    }
    auto desktop = words(propertyReply(desktopCookie).get());
    auto workarea = words(propertyReply(workareaCookie).get());
    std::optional<Rect> work;
    size_t index = desktop.empty() ? 0 : desktop[0];
    if (workarea.size() >= 4 * (index + 1))
      work = Rect{double(int32_t(workarea[4 * index])), double(int32_t(workarea[4 * index + 1])),
                  double(workarea[4 * index + 2]), double(workarea[4 * index + 3])};

    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> nameCookies;
    for (auto& m : monitors)
      if (!atomNames.count(m.name)) nameCookies.emplace_back(m.name, xcb_get_atom_name(c, m.name));
    for (auto& [atom, cookie] : nameCookies) {
      xcb_generic_error_t* err = nullptr;
      Owned<xcb_get_atom_name_reply_t> n(xcb_get_atom_name_reply(c, cookie, &err));
      std::free(err);
      if (n)
        atomNames[atom] = std::string(xcb_get_atom_name_name(n.get()),
                                      size_t(xcb_get_atom_name_name_length(n.get())));
    }
    std::vector<Screen> out;
    for (size_t i = 0; i < monitors.size(); ++i) {
      Screen s;
      auto name = atomNames.find(monitors[i].name);
      s.id = name != atomNames.end() ? name->second : "monitor-" + std::to_string(i);
      s.frame = monitors[i].frame;
      s.visibleFrame = s.frame;
      if (work) {
        double l = std::max(s.frame.x, work->x), t = std::max(s.frame.y, work->y);
        double r = std::min(s.frame.right(), work->right()), b = std::min(s.frame.bottom(), work->bottom());
        if (r > l && b > t) s.visibleFrame = Rect{l, t, r - l, b - t};
      }
      if (monitors[i].primary) out.insert(out.begin(), s);
      else out.push_back(s);
    }
    if (out.empty() && rootWidth && rootHeight) {
      // No monitor information: the whole root is one screen.
      Screen s;
      s.id = "screen";
      s.frame = Rect{0, 0, double(rootWidth), double(rootHeight)};
      s.visibleFrame = s.frame;
      if (work) {
        double l = std::max(0.0, work->x), t = std::max(0.0, work->y);
        double r = std::min(s.frame.right(), work->right()), b = std::min(s.frame.bottom(), work->bottom());
        if (r > l && b > t) s.visibleFrame = Rect{l, t, r - l, b - t};
      }
      out.push_back(s);
    }
    return out;
  }

  bool activateWindow(std::int64_t number) {
    if (!ok() || number <= 0 || number > 0xffffffffLL) return false;
    const auto window = xcb_window_t(number);
    auto wmCookie = getProperty(root, atoms[NET_SUPPORTING_WM_CHECK], XCB_ATOM_WINDOW);
    bool haveWm = !words(propertyReply(wmCookie).get()).empty();
    if (haveWm) {
      // As a pager does (source 2): window managers honour it without focus-stealing checks.
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = window;
      ev.type = atoms[NET_ACTIVE_WINDOW];
      ev.data.data32[0] = 2;
      ev.data.data32[1] = XCB_CURRENT_TIME;
      ev.data.data32[2] = 0;
      xcb_send_event(c, 0, root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev));
    } else {
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    }
    return xcb_flush(c) > 0 && !xcb_connection_has_error(c);
  }

  std::optional<std::int64_t> activeWindow() {
    if (!ok()) return std::nullopt;
    auto v = words(propertyReply(getProperty(root, atoms[NET_ACTIVE_WINDOW], XCB_ATOM_WINDOW)).get());
    if (v.empty() || v[0] == XCB_NONE) return std::nullopt;
    return std::int64_t(v[0]);
  }
};

X11WindowSystem::X11WindowSystem(const std::string& display)
    : impl_(std::make_unique<Impl>(display)) {}
X11WindowSystem::~X11WindowSystem() = default;
bool X11WindowSystem::connected() const { return impl_->ok(); }
bool X11WindowSystem::hasXRes() const { return impl_->xres; }
std::vector<WindowInfo> X11WindowSystem::windows() { return impl_->windows(); }
std::vector<Screen> X11WindowSystem::screens() { return impl_->screens(); }
WindowSystem::Reading X11WindowSystem::windowsAndScreens() {
  Reading r;
  if (!impl_->ok()) return r;
  r.windows = impl_->windows(&r.screens);
  return r;
}
bool X11WindowSystem::activateWindow(std::int64_t number) { return impl_->activateWindow(number); }
std::optional<std::int64_t> X11WindowSystem::activeWindow() { return impl_->activeWindow(); }

WindowSystem& systemWindowSystem() {
  static X11WindowSystem* ws = new X11WindowSystem();
  return *ws;
}

}  // namespace tovrin::desktop
