/*
 * Answers a screen reader's questions about the launcher window from the element tree that the
 * host callbacks supply. Queries about a child id mostly go through find(), which takes a fresh
 * tree, checks the id and copies out the element; id 0 (CHILDID_SELF) is the window itself and ids
 * from 1 are positions in the tree. Focus and press requests go back through the host with the
 * element's own id. Element rectangles are in canvas units and are converted to and from screen
 * pixels here. After disconnect() the host is empty, so connected_ must be tested before host_ is
 * used.
 */
#include "win32/launcher_accessible.h"

#include "win32/wide.h"

namespace kestrune::win32 {

namespace {

constexpr int kCanvasW = 1280, kCanvasH = 720;

// The caller frees the string. An empty one is still allocated, so null here means that memory ran
// out.
HRESULT text(const std::string& s, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = ::SysAllocString(wide(s).c_str());
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

void setI4(VARIANT* v, long value) {
  ::VariantInit(v);
  v->vt = VT_I4;
  v->lVal = value;
}

long roleOf(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::PushButton: return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::Link: return ROLE_SYSTEM_LINK;
    case AccessibleRole::StaticText: return ROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::ProgressBar: return ROLE_SYSTEM_PROGRESSBAR;
  }
  return ROLE_SYSTEM_CLIENT;
}

}  // namespace

// Clearing the host also drops its callbacks, which refer to the window and its events. The object
// itself lives on until the last reference is released.
void LauncherAccessible::disconnect() {
  connected_ = false;
  host_ = {};
}

HRESULT LauncherAccessible::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible) {
    *out = static_cast<IAccessible*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG LauncherAccessible::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

// The count starts at 1 for the creator, who must release that reference too. The result is kept
// in a local because refs_ is gone after the delete.
ULONG LauncherAccessible::Release() {
  const LONG left = ::InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT LauncherAccessible::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

// Ids are positions in the tree of this one call, so the same id may name another element once the
// tree changes. With 5 elements, id 3 gives elements[2] and id 6 gives E_INVALIDARG; CHILDID_SELF
// succeeds with `element` left empty, which callers must test before using it.
LauncherAccessible::Found LauncherAccessible::find(const VARIANT& child) const {
  Found f;
  if (!connected_) {
    f.hr = RPC_E_DISCONNECTED;
    return f;
  }
  AccessibleTree tree = host_.tree();
  f.windowName = std::move(tree.windowName);
  f.count = static_cast<long>(tree.elements.size());
  if (child.vt != VT_I4 || (child.lVal != CHILDID_SELF && (child.lVal < 1 || child.lVal > f.count))) {
    f.hr = E_INVALIDARG;
  } else if (child.lVal != CHILDID_SELF) {
    f.element = std::move(tree.elements[static_cast<std::size_t>(child.lVal - 1)]);
  }
  return f;
}

HRESULT LauncherAccessible::none(BSTR* text) const {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  return connected_ ? DISP_E_MEMBERNOTFOUND : RPC_E_DISCONNECTED;
}

// Scales both corners rather than a corner and a size, so that elements sharing a canvas edge also
// share a pixel edge. On a client area 960 wide, canvas x 640 becomes 640 * 960 / 1280 = 480, to
// which ClientToScreen adds the window's position.
RECT LauncherAccessible::screenRect(const ButtonRect& c) const {
  const SIZE client = host_.clientSize();
  POINT tl{c.left * client.cx / kCanvasW, c.top * client.cy / kCanvasH};
  POINT br{c.right * client.cx / kCanvasW, c.bottom * client.cy / kCanvasH};
  ::ClientToScreen(host_.hwnd, &tl);
  ::ClientToScreen(host_.hwnd, &br);
  return {tl.x, tl.y, br.x, br.y};
}

HRESULT LauncherAccessible::get_accParent(IDispatch** parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = nullptr;
  if (!connected_) return RPC_E_DISCONNECTED;
  // OBJID_WINDOW names the system's object for the whole window; OBJID_CLIENT would lead back to
  // this object.
  return ::AccessibleObjectFromWindow(host_.hwnd, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                      reinterpret_cast<void**>(parent));
}

HRESULT LauncherAccessible::get_accChildCount(long* count) {
  if (count == nullptr) return E_POINTER;
  if (!connected_) return RPC_E_DISCONNECTED;
  *count = static_cast<long>(host_.tree().elements.size());
  return S_OK;
}

HRESULT LauncherAccessible::get_accChild(VARIANT child, IDispatch** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The id is still checked, so that a bad one gives an error and not S_FALSE.
  if (const Found f = find(child); FAILED(f.hr)) return f.hr;
  // Every child is a simple element, read through this object.
  return S_FALSE;
}

HRESULT LauncherAccessible::get_accName(VARIANT child, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  const Found f = find(child);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  return text(e ? e->name : f.windowName, name);
}

HRESULT LauncherAccessible::get_accValue(VARIANT child, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  const Found f = find(child);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  // An empty value counts as no value, and the window itself has none.
  if (!e || e->value.empty()) return DISP_E_MEMBERNOTFOUND;
  return text(e->value, value);
}

HRESULT LauncherAccessible::get_accDescription(VARIANT, BSTR* text) { return none(text); }

HRESULT LauncherAccessible::get_accRole(VARIANT child, VARIANT* role) {
  if (role == nullptr) return E_POINTER;
  ::VariantInit(role);
  const Found f = find(child);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  setI4(role, e ? roleOf(e->role) : ROLE_SYSTEM_CLIENT);
  return S_OK;
}

HRESULT LauncherAccessible::get_accState(VARIANT child, VARIANT* state) {
  if (state == nullptr) return E_POINTER;
  ::VariantInit(state);
  const Found f = find(child);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  // The tree's focus mark alone does not show that this window has the keyboard. GetFocus answers
  // for the calling thread, so this must run on the window's thread.
  const bool windowFocused = ::GetFocus() == host_.hwnd;
  long s = 0;
  if (!e) {
    s = STATE_SYSTEM_FOCUSABLE | (windowFocused ? STATE_SYSTEM_FOCUSED : 0);
  } else {
    if (e->focusable) s |= STATE_SYSTEM_FOCUSABLE;
    if (e->focused && windowFocused) s |= STATE_SYSTEM_FOCUSED;
    if (e->unavailable) s |= STATE_SYSTEM_UNAVAILABLE;
    if (e->role == AccessibleRole::Link) s |= STATE_SYSTEM_LINKED;
    if (e->role == AccessibleRole::StaticText || e->role == AccessibleRole::ProgressBar) s |= STATE_SYSTEM_READONLY;
  }
  setI4(state, s);
  return S_OK;
}

HRESULT LauncherAccessible::get_accHelp(VARIANT, BSTR* text) { return none(text); }

HRESULT LauncherAccessible::get_accHelpTopic(BSTR* file, VARIANT, long* topic) {
  // Both results are optional here, unlike the out pointers of the other methods.
  if (file != nullptr) *file = nullptr;
  if (topic != nullptr) *topic = 0;
  return connected_ ? DISP_E_MEMBERNOTFOUND : RPC_E_DISCONNECTED;
}

HRESULT LauncherAccessible::get_accKeyboardShortcut(VARIANT, BSTR* text) { return none(text); }

HRESULT LauncherAccessible::get_accFocus(VARIANT* child) {
  if (child == nullptr) return E_POINTER;
  ::VariantInit(child);
  if (!connected_) return RPC_E_DISCONNECTED;
  if (::GetFocus() != host_.hwnd) return S_FALSE;  // VT_EMPTY: not this window
  const AccessibleTree tree = host_.tree();
  for (std::size_t i = 0; i < tree.elements.size(); ++i) {
    if (tree.elements[i].focused) {
      setI4(child, static_cast<long>(i + 1));
      return S_OK;
    }
  }
  // The window has the keyboard but no element is marked, so the focus is on the window itself.
  setI4(child, CHILDID_SELF);
  return S_OK;
}

HRESULT LauncherAccessible::get_accSelection(VARIANT* children) {
  if (children == nullptr) return E_POINTER;
  ::VariantInit(children);
  // S_FALSE with the variant left VT_EMPTY means that nothing is selected.
  return connected_ ? S_FALSE : RPC_E_DISCONNECTED;
}

HRESULT LauncherAccessible::get_accDefaultAction(VARIANT child, BSTR* action) {
  if (action == nullptr) return E_POINTER;
  *action = nullptr;
  const Found f = find(child);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  // The same test as in accDoDefaultAction, so an action is named just for the elements that can
  // be pressed.
  if (!e || !e->focusable) return DISP_E_MEMBERNOTFOUND;
  return text(e->role == AccessibleRole::Link ? "Jump" : "Press", action);
}

HRESULT LauncherAccessible::accSelect(long flags, VARIANT child) {
  const Found f = find(child);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  // The flag must stand alone: combined with a selection flag it is refused, as nothing here can
  // be selected.
  if (flags != SELFLAG_TAKEFOCUS || !e || !e->focusable) return E_INVALIDARG;
  // The host knows elements by their own id, not by their position in the tree.
  host_.focus(e->id);
  return S_OK;
}

HRESULT LauncherAccessible::accLocation(long* left, long* top, long* width, long* height, VARIANT child) {
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
  const Found f = find(child);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  // For the window itself, MapWindowPoints treats this RECT as two points, hence its count of 2.
  RECT r{};
  if (e) {
    r = screenRect(e->rect);
  } else {
    ::GetClientRect(host_.hwnd, &r);
    ::MapWindowPoints(host_.hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  }
  *left = r.left;
  *top = r.top;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return S_OK;
}

HRESULT LauncherAccessible::accNavigate(long direction, VARIANT start, VARIANT* end) {
  if (end == nullptr) return E_POINTER;
  ::VariantInit(end);
  const Found f = find(start);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  const long count = f.count;
  // 0 is no element, so a direction not handled below ends in S_FALSE. So does a step off either
  // end: with 4 elements, next from 4 gives 5 and previous from 1 gives 0. In an empty tree the
  // first child, 1, is above the count of 0.
  long to = 0;
  if (!e) {
    if (direction == NAVDIR_FIRSTCHILD) to = 1;
    if (direction == NAVDIR_LASTCHILD) to = count;
  } else if (direction == NAVDIR_NEXT || direction == NAVDIR_DOWN || direction == NAVDIR_RIGHT) {
    to = start.lVal + 1;
  } else if (direction == NAVDIR_PREVIOUS || direction == NAVDIR_UP || direction == NAVDIR_LEFT) {
    to = start.lVal - 1;
  }
  if (to < 1 || to > count) return S_FALSE;
  setI4(end, to);
  return S_OK;
}

HRESULT LauncherAccessible::accHitTest(long x, long y, VARIANT* child) {
  if (child == nullptr) return E_POINTER;
  ::VariantInit(child);
  if (!connected_) return RPC_E_DISCONNECTED;
  POINT p{x, y};
  ::ScreenToClient(host_.hwnd, &p);
  const SIZE client = host_.clientSize();
  // Besides rejecting points outside, this keeps a zero size from reaching the divisions below.
  if (p.x < 0 || p.y < 0 || p.x >= client.cx || p.y >= client.cy || client.cx <= 0 || client.cy <= 0) return S_FALSE;
  // The reverse of screenRect: on a 960 x 540 client area, pixel (480, 270) is canvas point (640,
  // 360).
  const int cx = p.x * kCanvasW / client.cx, cy = p.y * kCanvasH / client.cy;
  const AccessibleTree tree = host_.tree();
  for (std::size_t i = 0; i < tree.elements.size(); ++i) {
    // Where rectangles overlap, the first in tree order wins.
    if (tree.elements[i].rect.contains(cx, cy)) {
      setI4(child, static_cast<long>(i + 1));
      return S_OK;
    }
  }
  setI4(child, CHILDID_SELF);
  return S_OK;
}

HRESULT LauncherAccessible::accDoDefaultAction(VARIANT child) {
  const Found f = find(child);
  if (FAILED(f.hr)) return f.hr;
  const auto& e = f.element;
  if (!e || !e->focusable) return DISP_E_MEMBERNOTFOUND;
  // The window's host posts a message for this, so S_OK means that the press is requested, not
  // that it is done; the reader's call does not wait for what the button starts.
  host_.press(e->id);
  return S_OK;
}

}  // namespace kestrune::win32
